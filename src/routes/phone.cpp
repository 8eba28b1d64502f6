// Phone import: nested under "/api/phone".
#include "routes/families.hpp"

namespace corvila::routes {

Family phone_routes(const std::shared_ptr<AppState>&) {
    return {"/api/phone", {
        {"GET", "/status", "phone_status", planned_protected()},
        {"GET", "/storages", "list_phone_storages", planned_protected()},
        {"GET", "/list", "list_phone_folder", planned_protected()},
        {"POST", "/download", "download_from_phone", planned_protected()},
    }};
}

} // namespace corvila::routes
