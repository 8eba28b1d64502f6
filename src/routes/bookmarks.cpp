// Bookmarks: nested under "/api/bookmarks".
#include "meta/bookmarks.hpp"
#include "http/readers/path_query.hpp"
#include "http/readers/readers.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "state/app_state.hpp"

namespace corvila {

namespace routes {
// Lives in routes without an unnamed namespace, so its name has to stay unique among the types of
// that namespace.
struct AddBookmarkRequest {
    std::string path;
};
} // namespace routes

template <> struct http::Describe<routes::AddBookmarkRequest> {
    static constexpr std::string_view name = "AddBookmarkRequest";
    static constexpr auto fields = std::make_tuple(field("path", &routes::AddBookmarkRequest::path));
};

namespace routes {

Family bookmarks_routes(const std::shared_ptr<AppState>& state) {
    // Each of the four lambdas copies the shared_ptr, so the handlers stay usable after the
    // reference parameter is gone.
    ProtectedHandler list = [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await meta::bookmark_entries(*state->pool));
    };
    ProtectedHandler create = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<AddBookmarkRequest>(request);
        // The claims are unnamed in these handlers and only the pool and the path go to the
        // service, so it is not told which account asks.
        co_return json_answer(co_await meta::insert_bookmark(*state->pool, std::move(body.path)));
    };
    // The path comes from the query here, while create takes it from a JSON body.
    ProtectedHandler remove = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto query = http::read_query<http::PathQuery>(request);
        co_return json_answer(co_await meta::delete_bookmark(*state->pool, std::move(query.path)));
    };
    ProtectedHandler clear = [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await meta::clear_bookmarks(*state->pool));
    };
    // Two rows share the method DELETE and differ only in the path: "/" removes the one bookmark
    // given in the query, "/all" removes the whole list and reads nothing from the request.
    return {"/api/bookmarks",
            {
                {"GET", "/", "list_bookmarks", std::move(list)},
                {"POST", "/", "create_bookmark", std::move(create)},
                {"DELETE", "/", "delete_bookmark", std::move(remove)},
                {"DELETE", "/all", "clear_bookmarks", std::move(clear)},
            }};
}

} // namespace routes
} // namespace corvila
