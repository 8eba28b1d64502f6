#include "routes/fs/handlers.hpp"

namespace corvila::routes {

ProtectedHandler delete_items(const std::shared_ptr<AppState>&) { return planned_protected(); }

} // namespace corvila::routes
