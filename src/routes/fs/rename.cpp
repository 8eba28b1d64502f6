#include "routes/fs/handlers.hpp"

namespace corvila::routes {

ProtectedHandler rename_item(const std::shared_ptr<AppState>&) { return planned_protected(); }

} // namespace corvila::routes
