// The Photos library view: nested under "/api/photos".
#include "routes/families.hpp"

namespace corvila::routes {

Family photos_routes(const std::shared_ptr<AppState>&) {
    return {"/api/photos", {
        {"GET", "/status", "photos_status", planned_protected()},
        {"GET", "/list", "list_photo_assets", planned_protected()},
    }};
}

} // namespace corvila::routes
