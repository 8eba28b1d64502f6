// Workspace state: nested under "/api/workspace-state".
#include "routes/families.hpp"

namespace corvila::routes {

Family workspace_state_routes(const std::shared_ptr<AppState>&) {
    return {"/api/workspace-state", {
        {"GET", "/", Session::required, "get_workspace_state", not_implemented()},
        {"PUT", "/", Session::required, "save_workspace_state", not_implemented()},
    }};
}

} // namespace corvila::routes
