// Ratings: nested under "/api/ratings".
#include "meta/ratings.hpp"
#include "http/readers/path_query.hpp"
#include "http/readers/readers.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "routes/meta_requests.hpp"
#include "state/app_state.hpp"

namespace corvila {

namespace routes {
// Reads, sets, deletes and summarises ratings under "/api/ratings". Single ratings are addressed
// by file path, in the query for GET and DELETE and in the JSON body for PUT. Every handler passes
// its input to a meta:: function on the shared pool and returns what that function gives back.
struct SetRatingRequest {
    std::string path;
    std::int64_t rating = 0; // a JSON integer: 3.0, 3.5 and "3" are refused by the reader
};
} // namespace routes

// Must precede ratings_routes, where read_json<SetRatingRequest> uses it; hence the namespace is
// closed and opened again around it.
template <> struct http::Describe<routes::SetRatingRequest> {
    static constexpr std::string_view name = "SetRatingRequest";
    static constexpr auto fields = std::make_tuple(field("path", &routes::SetRatingRequest::path),
                                                   field("rating", &routes::SetRatingRequest::rating));
};

namespace routes {

Family ratings_routes(const std::shared_ptr<AppState>& state) {
    ProtectedHandler get = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto query = http::read_query<http::PathQuery>(request);
        co_return json_answer(co_await meta::rating_for_path(*state->pool, std::move(query.path)));
    };
    ProtectedHandler put = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<SetRatingRequest>(request);
        // The path is moved and the rating copied, both from a body that is not used afterwards.
        co_return json_answer(co_await meta::upsert_rating(*state->pool, std::move(body.path), body.rating));
    };
    ProtectedHandler remove = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto query = http::read_query<http::PathQuery>(request);
        co_return json_answer(co_await meta::delete_rating(*state->pool, std::move(query.path)));
    };
    ProtectedHandler under = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto query = http::read_query<FolderQuery>(request);
        // ratings_under_json already returns JSON text, so it goes into the response as it is;
        // json_answer is for values that still need converting.
        co_return http::Response::json(200, co_await meta::ratings_under_json(*state->pool, std::move(query.folder)));
    };
    // Reads nothing from the request: reaching this route is enough to clear the ratings.
    ProtectedHandler clear = [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await meta::clear_ratings(*state->pool));
    };
    // Deleting one rating and clearing them all are separate paths, "/" and "/all", so a DELETE on
    // "/" goes to the handler that reads a path and never to the clearing one.
    return {"/api/ratings",
            {
                {"GET", "/", "get_rating", std::move(get)},
                {"PUT", "/", "put_rating", std::move(put)},
                {"DELETE", "/", "delete_rating", std::move(remove)},
                {"GET", "/summary", "ratings_under", std::move(under)},
                {"DELETE", "/all", "clear_ratings", std::move(clear)},
            }};
}

} // namespace routes
} // namespace corvila
