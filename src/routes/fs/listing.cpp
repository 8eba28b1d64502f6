#include "routes/fs/handlers.hpp"

namespace corvila::routes {

ProtectedHandler list_dir(const std::shared_ptr<AppState>&) { return planned_protected(); }

ProtectedHandler list_children(const std::shared_ptr<AppState>&) { return planned_protected(); }

} // namespace corvila::routes
