#pragma once
// The face and people operations of the "/api/ai" family.
#include "routes/families.hpp"

namespace corvila::routes {

ProtectedHandler list_faces(const std::shared_ptr<AppState>& state);
ProtectedHandler list_unlabeled_faces(const std::shared_ptr<AppState>& state);
ProtectedHandler rematch_faces(const std::shared_ptr<AppState>& state);
ProtectedHandler dismiss_faces(const std::shared_ptr<AppState>& state);
ProtectedHandler label_face(const std::shared_ptr<AppState>& state);
ProtectedHandler delete_face(const std::shared_ptr<AppState>& state);
ProtectedHandler list_people(const std::shared_ptr<AppState>& state);
ProtectedHandler create_person(const std::shared_ptr<AppState>& state);

} // namespace corvila::routes
