/*
 * Declares the factories that turn the shared application state into request handlers for the AI
 * routes. ai_routes calls each of them while it builds its table, and the definitions are split by
 * subject: settings with scan locations, scans with status and reset, faces with people. Each
 * returned handler holds its own share of the state, so it can still run after the factory has
 * returned.
 */
#pragma once
// The operations of the "/api/ai" family.
#include "routes/families.hpp"

namespace corvila::routes {

ProtectedHandler get_ai_settings(const std::shared_ptr<AppState>& state);
ProtectedHandler update_ai_settings(const std::shared_ptr<AppState>& state);
ProtectedHandler list_scan_locations(const std::shared_ptr<AppState>& state);
ProtectedHandler add_scan_location(const std::shared_ptr<AppState>& state);
ProtectedHandler remove_scan_location(const std::shared_ptr<AppState>& state);
ProtectedHandler get_ai_status(const std::shared_ptr<AppState>& state);
ProtectedHandler scan_folder(const std::shared_ptr<AppState>& state);
ProtectedHandler scan_paths(const std::shared_ptr<AppState>& state);
ProtectedHandler reset_ai_data(const std::shared_ptr<AppState>& state);
ProtectedHandler list_faces(const std::shared_ptr<AppState>& state);
ProtectedHandler list_unlabeled_faces(const std::shared_ptr<AppState>& state);
ProtectedHandler rematch_faces(const std::shared_ptr<AppState>& state);
ProtectedHandler dismiss_faces(const std::shared_ptr<AppState>& state);
ProtectedHandler label_face(const std::shared_ptr<AppState>& state);
ProtectedHandler delete_face(const std::shared_ptr<AppState>& state);
ProtectedHandler list_people(const std::shared_ptr<AppState>& state);
ProtectedHandler create_person(const std::shared_ptr<AppState>& state);

} // namespace corvila::routes
