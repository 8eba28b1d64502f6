#include "routes/fs/handlers.hpp"

namespace corvila::routes {

ProtectedHandler copy_items(const std::shared_ptr<AppState>&) { return planned_protected(); }

ProtectedHandler move_items(const std::shared_ptr<AppState>&) { return planned_protected(); }

ProtectedHandler get_transfer(const std::shared_ptr<AppState>&) { return planned_protected(); }

ProtectedHandler cancel_transfer(const std::shared_ptr<AppState>&) { return planned_protected(); }

} // namespace corvila::routes
