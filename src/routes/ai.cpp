// AI settings, scans, faces and people: nested under "/api/ai".
#include "routes/ai/handlers.hpp"
#include "routes/families.hpp"

namespace corvila::routes {

// Each row gives the method, the path below the prefix, the operation name and the handler, which
// its factory builds from the shared state, so "/faces/:id" is reached as "/api/ai/faces/:id". The
// parameter has to stay named "id", because label_face and delete_face read it by that name.
// "/faces/unlabeled", "/faces/rematch" and "/faces/dismiss" would fit the ":id" pattern too, but
// they use GET and POST while the pattern has only PUT and DELETE, so no request matches two rows.
Family ai_routes(const std::shared_ptr<AppState>& state) {
    return {"/api/ai",
            {
                {"GET", "/settings", "get_ai_settings", get_ai_settings(state)},
                {"PUT", "/settings", "update_ai_settings", update_ai_settings(state)},
                {"GET", "/locations", "list_scan_locations", list_scan_locations(state)},
                {"POST", "/locations", "add_scan_location", add_scan_location(state)},
                {"DELETE", "/locations", "remove_scan_location", remove_scan_location(state)},
                {"GET", "/status", "get_ai_status", get_ai_status(state)},
                {"POST", "/scan", "scan_folder", scan_folder(state)},
                {"POST", "/scan-paths", "scan_paths", scan_paths(state)},
                {"GET", "/faces", "list_faces", list_faces(state)},
                {"GET", "/faces/unlabeled", "list_unlabeled_faces", list_unlabeled_faces(state)},
                {"POST", "/faces/rematch", "rematch_faces", rematch_faces(state)},
                {"POST", "/faces/dismiss", "dismiss_faces", dismiss_faces(state)},
                {"PUT", "/faces/:id", "label_face", label_face(state)},
                {"DELETE", "/faces/:id", "delete_face", delete_face(state)},
                {"GET", "/people", "list_people", list_people(state)},
                {"POST", "/people", "create_person", create_person(state)},
                {"POST", "/reset", "reset_ai_data", reset_ai_data(state)},
            }};
}

} // namespace corvila::routes
