// Saved searches: nested under "/api/saved-searches".
#include "meta/saved_searches.hpp"
#include "http/readers/readers.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "state/app_state.hpp"

namespace corvila {

namespace routes {
// Lists, creates, renames and deletes saved searches under "/api/saved-searches". The request
// structs are filled by read_json through the Describe specializations, and the handlers pass the
// values to meta:: functions on the shared pool. A stored search is addressed by the id in the
// route.
struct CreateSavedSearchRequest {
    std::string name;
    nlohmann::ordered_json filters; // required; null counts as given
};
// Carries the name alone: no route here replaces the filters of a stored search.
struct RenameSavedSearchRequest {
    std::string name;
};
} // namespace routes

// filters is described as a raw JSON value, so its inner structure is not checked by this
// description.
template <> struct http::Describe<routes::CreateSavedSearchRequest> {
    static constexpr std::string_view name = "CreateSavedSearchRequest";
    static constexpr auto fields = std::make_tuple(field("name", &routes::CreateSavedSearchRequest::name),
                                                   field("filters", &routes::CreateSavedSearchRequest::filters));
};
template <> struct http::Describe<routes::RenameSavedSearchRequest> {
    static constexpr std::string_view name = "RenameSavedSearchRequest";
    static constexpr auto fields = std::make_tuple(field("name", &routes::RenameSavedSearchRequest::name));
};

namespace routes {

Family saved_searches_routes(const std::shared_ptr<AppState>& state) {
    ProtectedHandler list = [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await meta::fetch_saved_searches(*state->pool));
    };
    ProtectedHandler create = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<CreateSavedSearchRequest>(request);
        // The filters are handed on as an ordered_json, which keeps object keys in the order the
        // client sent them. Moving avoids copying the whole tree.
        co_return json_answer(
            co_await meta::create_saved_search(*state->pool, std::move(body.name), std::move(body.filters)));
    };
    ProtectedHandler rename = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto id = http::read_path_param(request, "id");
        // The id comes from the route and the new name from the body, so an id inside the body has
        // no effect on which search is renamed.
        auto body = co_await http::read_json<RenameSavedSearchRequest>(request);
        co_return json_answer(co_await meta::rename_saved_search(*state->pool, std::move(id), std::move(body.name)));
    };
    ProtectedHandler remove = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto id = http::read_path_param(request, "id");
        co_return json_answer(co_await meta::delete_saved_search(*state->pool, std::move(id)));
    };
    // The handlers are moved into the table, so the local variables must not be used after this
    // point.
    return {"/api/saved-searches",
            {
                {"GET", "/", "list_saved_searches", std::move(list)},
                {"POST", "/", "create_saved_search", std::move(create)},
                {"PUT", "/:id", "rename_saved_search", std::move(rename)},
                {"DELETE", "/:id", "delete_saved_search", std::move(remove)},
            }};
}

} // namespace routes
} // namespace corvila
