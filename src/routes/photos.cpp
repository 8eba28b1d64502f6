// The Photos library view: nested under "/api/photos".
#include "routes/families.hpp"

namespace corvila::routes {

Family photos_routes(const std::shared_ptr<AppState>&) {
    return {"/api/photos", {
        {"GET", "/status", Session::required, "photos_status", not_implemented()},
        {"GET", "/list", Session::required, "list_photo_assets", not_implemented()},
    }};
}

} // namespace corvila::routes
