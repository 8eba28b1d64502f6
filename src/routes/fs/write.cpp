#include "routes/fs/handlers.hpp"

namespace corvila::routes {

ProtectedHandler write_file(const std::shared_ptr<AppState>&) { return planned_protected(); }

ProtectedHandler create_folder(const std::shared_ptr<AppState>&) { return planned_protected(); }

} // namespace corvila::routes
