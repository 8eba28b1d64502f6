// Phone import: nested under "/api/phone".
#include "routes/families.hpp"

namespace corvila::routes {

Family phone_routes(const std::shared_ptr<AppState>&) {
    return {"/api/phone", {
        {"GET", "/status", Session::required, "phone_status", not_implemented()},
        {"GET", "/storages", Session::required, "list_phone_storages", not_implemented()},
        {"GET", "/list", Session::required, "list_phone_folder", not_implemented()},
        {"POST", "/download", Session::required, "download_from_phone", not_implemented()},
    }};
}

} // namespace corvila::routes
