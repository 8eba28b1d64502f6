// Comments: nested under "/api/comments".
#include "meta/comments.hpp"
#include "http/readers/path_query.hpp"
#include "http/readers/readers.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "state/app_state.hpp"

namespace corvila {

namespace routes {
// The body names the path and the text but no user: the create handler below takes the author from
// the session claims, so a client cannot pick one here.
struct CreateCommentRequest {
    std::string path;
    std::string body;
};
} // namespace routes

// An explicit specialization must stand in a namespace that encloses http, so routes is closed
// before it and reopened after it. It also has to come before the first read_json of this type.
template <> struct http::Describe<routes::CreateCommentRequest> {
    static constexpr std::string_view name = "CreateCommentRequest";
    static constexpr auto fields = std::make_tuple(field("path", &routes::CreateCommentRequest::path),
                                                   field("body", &routes::CreateCommentRequest::body));
};

namespace routes {

Family comments_routes(const std::shared_ptr<AppState>& state) {
    ProtectedHandler list = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto query = http::read_query<http::PathQuery>(request);
        co_return json_answer(co_await meta::comments_for_path(*state->pool, std::move(query.path)));
    };
    ProtectedHandler create = [state](http::Request& request, const auth::Claims& claims) -> awaitable<http::Response> {
        auto body = co_await http::read_json<CreateCommentRequest>(request);
        co_return json_answer(
            co_await meta::insert_comment(*state->pool, claims.sub, std::move(body.path), std::move(body.body)));
    };
    // Unlike create and remove, this handler hands down no user: clear_comments gets the pool and
    // nothing else.
    ProtectedHandler clear = [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await meta::clear_comments(*state->pool));
    };
    ProtectedHandler remove = [state](http::Request& request, const auth::Claims& claims) -> awaitable<http::Response> {
        // The name has to match the ":id" of the route: DELETE /api/comments/c7 gives "c7" here.
        auto id = http::read_path_param(request, "id");
        co_return json_answer(co_await meta::delete_comment(*state->pool, claims.sub, std::move(id)));
    };
    // DELETE /api/comments/all fits the shape of both DELETE patterns, so the literal "/all" is
    // listed ahead of "/:id"; where patterns are tried in order, it has to stay there.
    return {"/api/comments",
            {
                {"GET", "/", "list_comments", std::move(list)},
                {"POST", "/", "create_comment", std::move(create)},
                {"DELETE", "/all", "clear_comments", std::move(clear)},
                {"DELETE", "/:id", "delete_comment", std::move(remove)},
            }};
}

} // namespace routes
} // namespace corvila
