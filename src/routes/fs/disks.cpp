#include "routes/fs/handlers.hpp"

namespace corvila::routes {

ProtectedHandler list_roots(const std::shared_ptr<AppState>&) { return planned_protected(); }

ProtectedHandler get_home(const std::shared_ptr<AppState>&) { return planned_protected(); }

} // namespace corvila::routes
