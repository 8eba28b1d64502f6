// AI settings, scans, faces and people: nested under "/api/ai".
#include "routes/families.hpp"

namespace corvila::routes {

Family ai_routes(const std::shared_ptr<AppState>&) {
    return {"/api/ai", {
        {"GET", "/settings", Session::required, "get_ai_settings", not_implemented()},
        {"PUT", "/settings", Session::required, "update_ai_settings", not_implemented()},
        {"GET", "/locations", Session::required, "list_scan_locations", not_implemented()},
        {"POST", "/locations", Session::required, "add_scan_location", not_implemented()},
        {"DELETE", "/locations", Session::required, "remove_scan_location", not_implemented()},
        {"GET", "/status", Session::required, "get_ai_status", not_implemented()},
        {"POST", "/scan", Session::required, "scan_folder", not_implemented()},
        {"POST", "/scan-paths", Session::required, "scan_paths", not_implemented()},
        {"GET", "/faces", Session::required, "list_faces", not_implemented()},
        {"GET", "/faces/unlabeled", Session::required, "list_unlabeled_faces", not_implemented()},
        {"POST", "/faces/rematch", Session::required, "rematch_faces", not_implemented()},
        {"POST", "/faces/dismiss", Session::required, "dismiss_faces", not_implemented()},
        {"PUT", "/faces/:id", Session::required, "label_face", not_implemented()},
        {"DELETE", "/faces/:id", Session::required, "delete_face", not_implemented()},
        {"GET", "/people", Session::required, "list_people", not_implemented()},
        {"POST", "/people", Session::required, "create_person", not_implemented()},
        {"POST", "/reset", Session::required, "reset_ai_data", not_implemented()},
    }};
}

} // namespace corvila::routes
