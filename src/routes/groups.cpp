// Groups: nested under "/api/groups".
#include "meta/groups.hpp"
#include "http/readers/path_query.hpp"
#include "http/readers/readers.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "routes/meta_requests.hpp"
#include "state/app_state.hpp"

namespace corvila {

namespace routes {
// One path and one group name per request; putting several files into a group takes one PUT for
// each.
struct SetGroupRequest {
    std::string path;
    std::string group_name;
};
} // namespace routes

template <> struct http::Describe<routes::SetGroupRequest> {
    static constexpr std::string_view name = "SetGroupRequest";
    static constexpr auto fields = std::make_tuple(field("path", &routes::SetGroupRequest::path),
                                                   field("group_name", &routes::SetGroupRequest::group_name));
};

namespace routes {

// All the handlers here run behind the session check, yet none passes the user on: groups are
// addressed by path or by name alone. Each lambda holds its own copy of the shared pointer, so the
// state stays alive as long as the routes do.
Family groups_routes(const std::shared_ptr<AppState>& state) {
    ProtectedHandler get = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto query = http::read_query<http::PathQuery>(request);
        co_return json_answer(co_await meta::group_for_path(*state->pool, std::move(query.path)));
    };
    ProtectedHandler set = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<SetGroupRequest>(request);
        co_return json_answer(co_await meta::set_group(*state->pool, std::move(body.path), std::move(body.group_name)));
    };
    ProtectedHandler remove = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        // The path comes from the query, as in get, so this DELETE needs no body.
        auto query = http::read_query<http::PathQuery>(request);
        co_return json_answer(co_await meta::remove_group(*state->pool, std::move(query.path)));
    };
    ProtectedHandler names = [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await meta::group_names(*state->pool));
    };
    ProtectedHandler categorized = [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await meta::groups_with_categories(*state->pool));
    };
    ProtectedHandler clear = [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await meta::clear_groups(*state->pool));
    };
    // Puts a group into a category, with the two halves coming from different places: PUT
    // /api/groups/Trips/category takes "Trips" from the route and the category id from the JSON
    // body.
    ProtectedHandler file = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto name = http::read_path_param(request, "name");
        auto body = co_await http::read_json<AssignCategoryRequest>(request);
        co_return json_answer(
            co_await meta::set_group_category(*state->pool, std::move(name), std::move(body.category_id)));
    };
    // The three "/" routes are told apart by method alone. DELETE "/" takes one path out of its
    // group, while DELETE "/all" clears the groups. A group called "all" does not clash with that,
    // since "/:name/category" has two segments. A vector copies its elements out of a braced list,
    // so the handlers must stay copyable, captures included.
    return {"/api/groups",
            {
                {"GET", "/", "get_group", std::move(get)},
                {"PUT", "/", "set_group", std::move(set)},
                {"DELETE", "/", "remove_group", std::move(remove)},
                {"GET", "/names", "group_names", std::move(names)},
                {"GET", "/categorized", "groups_categorized", std::move(categorized)},
                {"DELETE", "/all", "clear_groups", std::move(clear)},
                {"PUT", "/:name/category", "set_group_category", std::move(file)},
            }};
}

} // namespace routes
} // namespace corvila
