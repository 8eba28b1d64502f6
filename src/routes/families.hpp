#pragma once
// The route families of the local API, in the order the router registers them.
#include "auth/token.hpp"
#include "http/response.hpp"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace corvila {
struct AppState;
}

namespace corvila::routes {

// An operation behind the session check, which runs first and hands it the signed-in
// user; its 401 comes before any other reader looks at the request.
using ProtectedHandler = std::function<awaitable<http::Response>(http::Request&, const auth::Claims&)>;

struct Route {
    std::string method;
    std::string path; // relative to the family's prefix; "/" is the prefix itself
    std::string operation;
    std::variant<http::Handler, ProtectedHandler> handler; // open, or behind the session check

    bool is_protected() const { return std::holds_alternative<ProtectedHandler>(handler); }
};

struct Family {
    std::string prefix; // empty for the families declared with full paths
    std::vector<Route> routes;
};

// 501 {"error":"not implemented"}: the answer of an operation that is not built yet,
// after the session check where the route has it.
http::Handler planned_open();
ProtectedHandler planned_protected();
// GET and DELETE on /mcp: 405 with "allow: POST", reading nothing of the request.
http::Handler mcp_get_not_allowed();

Family auth_routes(const std::shared_ptr<AppState>& state);
Family fs_routes(const std::shared_ptr<AppState>& state);
Family tags_routes(const std::shared_ptr<AppState>& state);
Family ratings_routes(const std::shared_ptr<AppState>& state);
Family groups_routes(const std::shared_ptr<AppState>& state);
Family comments_routes(const std::shared_ptr<AppState>& state);
Family search_routes(const std::shared_ptr<AppState>& state);
Family categories_routes(const std::shared_ptr<AppState>& state);
Family index_routes(const std::shared_ptr<AppState>& state);
Family bookmarks_routes(const std::shared_ptr<AppState>& state);
Family stats_routes(const std::shared_ptr<AppState>& state);
Family workspace_state_routes(const std::shared_ptr<AppState>& state);
Family saved_searches_routes(const std::shared_ptr<AppState>& state);
Family ai_routes(const std::shared_ptr<AppState>& state);
Family photos_routes(const std::shared_ptr<AppState>& state);
Family phone_routes(const std::shared_ptr<AppState>& state);
Family peer_routes(const std::shared_ptr<AppState>& state);
Family mcp_routes(const std::shared_ptr<AppState>& state);

} // namespace corvila::routes
