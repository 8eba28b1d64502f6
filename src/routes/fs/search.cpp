#include "routes/fs/handlers.hpp"

namespace corvila::routes {

ProtectedHandler search_folder(const std::shared_ptr<AppState>&) { return planned_protected(); }

} // namespace corvila::routes
