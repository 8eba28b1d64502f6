// Assistant connector: declared with full paths.
#include "routes/families.hpp"

namespace corvila::routes {

Family mcp_routes(const std::shared_ptr<AppState>&) {
    return {"", {
        {"POST", "/mcp", Session::none, "mcp_endpoint", not_implemented()},
        {"GET", "/mcp", Session::none, "mcp_get_not_allowed", mcp_get_not_allowed()},
        {"DELETE", "/mcp", Session::none, "mcp_get_not_allowed", mcp_get_not_allowed()},
        {"GET", "/api/mcp/connections", Session::required, "list_connections", not_implemented()},
        {"DELETE", "/api/mcp/connections/:id", Session::required, "delete_connection", not_implemented()},
        {"POST", "/api/mcp/tokens", Session::required, "create_token", not_implemented()},
        {"GET", "/api/mcp/settings", Session::required, "get_mcp_settings", not_implemented()},
        {"PUT", "/api/mcp/settings", Session::required, "update_mcp_settings", not_implemented()},
        {"GET", "/api/mcp/clients", Session::required, "list_clients", not_implemented()},
        {"POST", "/api/mcp/clients/:id", Session::required, "connect_client", not_implemented()},
        {"DELETE", "/api/mcp/clients/:id", Session::required, "disconnect_client", not_implemented()},
    }};
}

} // namespace corvila::routes
