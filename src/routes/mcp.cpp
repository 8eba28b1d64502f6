// Assistant connector: declared with full paths.
#include "routes/families.hpp"

namespace corvila::routes {

Family mcp_routes(const std::shared_ptr<AppState>&) {
    return {"", {
        {"POST", "/mcp", "mcp_endpoint", planned_open()},
        {"GET", "/mcp", "mcp_get_not_allowed", mcp_get_not_allowed()},
        {"DELETE", "/mcp", "mcp_get_not_allowed", mcp_get_not_allowed()},
        {"GET", "/api/mcp/connections", "list_connections", planned_protected()},
        {"DELETE", "/api/mcp/connections/:id", "delete_connection", planned_protected()},
        {"POST", "/api/mcp/tokens", "create_token", planned_protected()},
        {"GET", "/api/mcp/settings", "get_mcp_settings", planned_protected()},
        {"PUT", "/api/mcp/settings", "update_mcp_settings", planned_protected()},
        {"GET", "/api/mcp/clients", "list_clients", planned_protected()},
        {"POST", "/api/mcp/clients/:id", "connect_client", planned_protected()},
        {"DELETE", "/api/mcp/clients/:id", "disconnect_client", planned_protected()},
    }};
}

} // namespace corvila::routes
