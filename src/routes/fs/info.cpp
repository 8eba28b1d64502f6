#include "routes/fs/handlers.hpp"

namespace corvila::routes {

ProtectedHandler entry_info(const std::shared_ptr<AppState>&) { return planned_protected(); }

} // namespace corvila::routes
