// Workspace state: nested under "/api/workspace-state".
#include "routes/families.hpp"

namespace corvila::routes {

Family workspace_state_routes(const std::shared_ptr<AppState>&) {
    return {"/api/workspace-state", {
        {"GET", "/", "get_workspace_state", planned_protected()},
        {"PUT", "/", "save_workspace_state", planned_protected()},
    }};
}

} // namespace corvila::routes
