#include "routes/fs/handlers.hpp"

namespace corvila::routes {

ProtectedHandler serve_content(const std::shared_ptr<AppState>&) { return planned_protected(); }

} // namespace corvila::routes
