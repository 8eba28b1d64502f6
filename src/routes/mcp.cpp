// Assistant connector: the MCP endpoint, and its tokens, switch and client set-up for the
// web UI; declared with full paths.
#include "error/app_error.hpp"
#include "http/readers/readers.hpp"
#include "http/readers/to_json.hpp"
#include "mcp/clients.hpp"
#include "mcp/endpoint.hpp"
#include "mcp/tokens.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "state/app_state.hpp"
#include "util/json_text.hpp"

namespace corvila {

namespace routes {
struct CreateTokenRequest {
    std::string name;
};

// Serves as the body of the PUT and as the answer to both GET and PUT, so the client reads and
// writes one shape, such as {"enabled":true}.
struct McpSettings {
    bool enabled = false;
};
} // namespace routes

template <> struct http::Describe<routes::CreateTokenRequest> {
    static constexpr std::string_view name = "CreateTokenRequest";
    static constexpr auto fields = std::make_tuple(field("name", &routes::CreateTokenRequest::name));
};

// enabled is not marked or_default, so a missing field is not declared to mean false; switching
// off has to be said outright.
template <> struct http::Describe<routes::McpSettings> {
    static constexpr std::string_view name = "McpSettings";
    static constexpr auto fields = std::make_tuple(field("enabled", &routes::McpSettings::enabled));
};

// The JSON name differs from the C++ type on purpose of the route: the mcp type is described here
// as the response to creating a token.
template <> struct http::Describe<mcp::CreatedToken> {
    static constexpr std::string_view name = "CreateTokenResponse";
    static constexpr auto fields =
        std::make_tuple(field("id", &mcp::CreatedToken::id), field("token", &mcp::CreatedToken::token));
};

// A row has no field for the token text; that goes out in CreatedToken, in answer to its creation.
template <> struct http::Describe<mcp::ConnectionRow> {
    static constexpr std::string_view name = "ConnectionRow";
    static constexpr auto fields =
        std::make_tuple(field("id", &mcp::ConnectionRow::id), field("kind", &mcp::ConnectionRow::kind),
                        field("name", &mcp::ConnectionRow::name), field("created_at", &mcp::ConnectionRow::created_at),
                        field("last_used_at", &mcp::ConnectionRow::last_used_at));
};

// connections is a list of rows written by the description above, so a field added to
// ConnectionRow must be added there to reach the client.
template <> struct http::Describe<mcp::Connections> {
    static constexpr std::string_view name = "ConnectionsResponse";
    static constexpr auto fields = std::make_tuple(field("mcp_url", &mcp::Connections::mcp_url),
                                                   field("bridge_command", &mcp::Connections::bridge_command),
                                                   field("connections", &mcp::Connections::connections));
};

template <> struct http::Describe<mcp::ClientStatus> {
    static constexpr std::string_view name = "ClientStatus";
    static constexpr auto fields = std::make_tuple(
        field("id", &mcp::ClientStatus::id), field("name", &mcp::ClientStatus::name),
        field("config_path", &mcp::ClientStatus::config_path), field("detected", &mcp::ClientStatus::detected),
        field("configured", &mcp::ClientStatus::configured), field("outdated", &mcp::ClientStatus::outdated),
        field("error", &mcp::ClientStatus::error), field("preview", &mcp::ClientStatus::preview),
        field("after_saving", &mcp::ClientStatus::after_saving));
};

template <> struct http::Describe<mcp::SetupResponse> {
    static constexpr std::string_view name = "SetupResponse";
    static constexpr auto fields = std::make_tuple(field("config_path", &mcp::SetupResponse::config_path),
                                                   field("backup_path", &mcp::SetupResponse::backup_path));
};

namespace routes {

namespace {

http::Response settings_answer(bool enabled) { return json_answer(McpSettings{enabled}); }

// Both cases share the 401 and its body; only the challenge differs. A request without a token
// gets the bare realm, while a refused token adds error="invalid_token", the code the Bearer
// scheme defines for it.
http::Response unauthorized(bool invalid) {
    auto r = http::Response::json(401, R"({"error":"a Corvila access token is required"})");
    r.add_header("www-authenticate",
                 invalid ? R"(Bearer realm="Corvila", error="invalid_token")" : R"(Bearer realm="Corvila")");
    return r;
}

// Returns an open http::Handler, so no session check runs ahead of it. The caller is known by the
// bearer token in the authorization header, and handle_mcp_request reports its verdict as a kind,
// which is turned into a status here.
http::Handler mcp_endpoint(std::shared_ptr<AppState> state) {
    return [state](http::Request& request) -> awaitable<http::Response> {
        // Bytes, whatever the content type says; the body limit still holds.
        std::string body = co_await http::read_raw_body(request);
        // Token and body go down in one call, so the body has already been read in full when the
        // token is judged.
        auto answer = co_await mcp::handle_mcp_request(*state, mcp::bearer_token(request.header("authorization")),
                                                       std::move(body));
        // There is no default case, which lets a compiler warn when a new kind is added without an
        // answer.
        switch (answer.kind) {
        case mcp::McpAnswer::Kind::reply:
            co_return http::Response::json(200, std::move(answer.body));
        // A 202 without a body is how MCP over HTTP acknowledges messages that call for no reply.
        case mcp::McpAnswer::Kind::accepted:
            co_return http::Response::empty(202);
        // A connector that is switched off answers 503 without a challenge, so the client is not
        // told that its token is at fault.
        case mcp::McpAnswer::Kind::switched_off:
            co_return http::Response::json(
                503, util::to_json_text(nlohmann::ordered_json{
                         {"error", "the Claude connector is turned off in Corvila (account menu → Connect Claude)"}}));
        case mcp::McpAnswer::Kind::no_token:
            co_return unauthorized(false);
        case mcp::McpAnswer::Kind::invalid_token:
            co_return unauthorized(true);
        }
        // Reached only if kind holds a value that no case names. Without the throw, control would
        // run off the end of a coroutine that must return a response, which is undefined behavior.
        throw AppError::internal("unhandled MCP answer");
    };
}

ProtectedHandler list_connections(std::shared_ptr<AppState> state) {
    return [state](http::Request&, const auth::Claims& claims) -> awaitable<http::Response> {
        co_return json_answer(co_await mcp::list_connections(*state->pool, claims.sub));
    };
}

ProtectedHandler delete_connection(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims& claims) -> awaitable<http::Response> {
        // The call's result is not looked at, so a failure has to arrive as an exception;
        // otherwise the fixed "deleted" answer goes out. The user goes down along with the id.
        co_await mcp::delete_connection(*state->pool, claims.sub, http::read_path_param(request, "id"));
        co_return http::Response::json(200, R"({"deleted":true})");
    };
}

ProtectedHandler create_token(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims& claims) -> awaitable<http::Response> {
        auto body = co_await http::read_json<CreateTokenRequest>(request);
        // The user comes from the session and only the name from the body. This answer carries the
        // token text, which the connection rows leave out.
        co_return json_answer(co_await mcp::create_named_token(*state->pool, claims.sub, std::move(body.name)));
    };
}

ProtectedHandler get_mcp_settings(std::shared_ptr<AppState> state) {
    return [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return settings_answer(co_await mcp::connector_enabled(*state->pool));
    };
}

ProtectedHandler update_mcp_settings(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto body = co_await http::read_json<McpSettings>(request);
        // Answers with the value that the call returns, not with body.enabled, so the client sees
        // what the setter reports.
        co_return settings_answer(co_await mcp::set_connector_enabled(*state->pool, body.enabled));
    };
}

// Takes no state, unlike its neighbours: the listing asks for neither the pool nor the user.
ProtectedHandler list_clients() {
    return [](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await mcp::list_clients());
    };
}

// Needs the pool and the user besides the client's id, and so does disconnect_client; the two
// share one path and differ by method, POST to connect and DELETE to undo it.
ProtectedHandler connect_client(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims& claims) -> awaitable<http::Response> {
        co_return json_answer(
            co_await mcp::connect_client(*state->pool, claims.sub, http::read_path_param(request, "id")));
    };
}

ProtectedHandler disconnect_client(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims& claims) -> awaitable<http::Response> {
        co_return json_answer(
            co_await mcp::disconnect_client(*state->pool, claims.sub, http::read_path_param(request, "id")));
    };
}

} // namespace

// The prefix is empty because the family spans /mcp and /api/mcp/..., which have no first segment
// in common.
Family mcp_routes(const std::shared_ptr<AppState>& state) {
    // The return type of each factory decides which alternative the route's variant holds: the
    // three /mcp rows get an http::Handler and are open, the /api/mcp rows get a ProtectedHandler.
    // Changing a factory's return type therefore changes whether the session check applies.
    return {"",
            {
                {"POST", "/mcp", "mcp_endpoint", mcp_endpoint(state)},
                {"GET", "/mcp", "mcp_get_not_allowed", mcp_get_not_allowed()},
                {"DELETE", "/mcp", "mcp_get_not_allowed", mcp_get_not_allowed()},
                {"GET", "/api/mcp/connections", "list_connections", list_connections(state)},
                {"DELETE", "/api/mcp/connections/:id", "delete_connection", delete_connection(state)},
                {"POST", "/api/mcp/tokens", "create_token", create_token(state)},
                {"GET", "/api/mcp/settings", "get_mcp_settings", get_mcp_settings(state)},
                {"PUT", "/api/mcp/settings", "update_mcp_settings", update_mcp_settings(state)},
                {"GET", "/api/mcp/clients", "list_clients", list_clients()},
                {"POST", "/api/mcp/clients/:id", "connect_client", connect_client(state)},
                {"DELETE", "/api/mcp/clients/:id", "disconnect_client", disconnect_client(state)},
            }};
}

} // namespace routes
} // namespace corvila
