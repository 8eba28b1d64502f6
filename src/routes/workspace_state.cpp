// Workspace state: nested under "/api/workspace-state".
#include "meta/workspace_state.hpp"
#include "http/readers/readers.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "state/app_state.hpp"

namespace corvila {

namespace routes {
// Body of the PUT route: one text, handed on as it came and not parsed here.
struct SaveWorkspaceStateRequest {
    std::string data;
};
} // namespace routes

// The routes namespace is closed around this because a specialization of http::Describe must be
// declared in a namespace that encloses http, as corvila does.
template <> struct http::Describe<routes::SaveWorkspaceStateRequest> {
    static constexpr std::string_view name = "SaveWorkspaceStateRequest";
    static constexpr auto fields = std::make_tuple(field("data", &routes::SaveWorkspaceStateRequest::data));
};

namespace routes {

Family workspace_state_routes(const std::shared_ptr<AppState>& state) {
    // The lambda keeps its own copy of the shared pointer, so AppState lives at least as long as
    // the handler. The lookup key is claims.sub, not a value from the request.
    ProtectedHandler get = [state](http::Request&, const auth::Claims& claims) -> awaitable<http::Response> {
        co_return json_answer(co_await meta::workspace_state_of(*state->pool, claims.sub));
    };
    ProtectedHandler save = [state](http::Request& request, const auth::Claims& claims) -> awaitable<http::Response> {
        // If reading the body throws, the save below is not reached.
        auto body = co_await http::read_json<SaveWorkspaceStateRequest>(request);
        co_return json_answer(co_await meta::save_workspace_state(*state->pool, claims.sub, std::move(body.data)));
    };
    return {"/api/workspace-state",
            {
                {"GET", "/", "get_workspace_state", std::move(get)},
                {"PUT", "/", "save_workspace_state", std::move(save)},
            }};
}

} // namespace routes
} // namespace corvila
