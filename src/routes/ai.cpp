// AI settings, scans, faces and people: nested under "/api/ai".
#include "routes/families.hpp"

namespace corvila::routes {

Family ai_routes(const std::shared_ptr<AppState>&) {
    return {"/api/ai", {
        {"GET", "/settings", "get_ai_settings", planned_protected()},
        {"PUT", "/settings", "update_ai_settings", planned_protected()},
        {"GET", "/locations", "list_scan_locations", planned_protected()},
        {"POST", "/locations", "add_scan_location", planned_protected()},
        {"DELETE", "/locations", "remove_scan_location", planned_protected()},
        {"GET", "/status", "get_ai_status", planned_protected()},
        {"POST", "/scan", "scan_folder", planned_protected()},
        {"POST", "/scan-paths", "scan_paths", planned_protected()},
        {"GET", "/faces", "list_faces", planned_protected()},
        {"GET", "/faces/unlabeled", "list_unlabeled_faces", planned_protected()},
        {"POST", "/faces/rematch", "rematch_faces", planned_protected()},
        {"POST", "/faces/dismiss", "dismiss_faces", planned_protected()},
        {"PUT", "/faces/:id", "label_face", planned_protected()},
        {"DELETE", "/faces/:id", "delete_face", planned_protected()},
        {"GET", "/people", "list_people", planned_protected()},
        {"POST", "/people", "create_person", planned_protected()},
        {"POST", "/reset", "reset_ai_data", planned_protected()},
    }};
}

} // namespace corvila::routes
