// Tags: nested under "/api/tags".
#include "meta/tags.hpp"
#include "http/readers/path_query.hpp"
#include "http/readers/readers.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "routes/meta_requests.hpp"
#include "state/app_state.hpp"

namespace corvila {

namespace routes {
// Manages tags on files and the categories of tag names under "/api/tags". Tags are read and added
// by file path, deleted by id, and put under a category by tag name. Each handler reads its input,
// awaits one meta:: function on the shared pool and returns its result as JSON.
struct CreateTagRequest {
    std::string path;
    std::string tag;
};
} // namespace routes

// Stands above tags_routes because read_json<CreateTagRequest> there needs it declared first.
template <> struct http::Describe<routes::CreateTagRequest> {
    static constexpr std::string_view name = "CreateTagRequest";
    static constexpr auto fields =
        std::make_tuple(field("path", &routes::CreateTagRequest::path), field("tag", &routes::CreateTagRequest::tag));
};

namespace routes {

Family tags_routes(const std::shared_ptr<AppState>& state) {
    ProtectedHandler get_tags = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto query = http::read_query<http::PathQuery>(request);
        co_return json_answer(co_await meta::tags_for_path(*state->pool, std::move(query.path)));
    };
    ProtectedHandler create_tag = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<CreateTagRequest>(request);
        // The answer is what insert_tag returns, not a copy of the request.
        co_return json_answer(co_await meta::insert_tag(*state->pool, std::move(body.path), std::move(body.tag)));
    };
    ProtectedHandler under = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto query = http::read_query<FolderQuery>(request);
        // The summary arrives as finished JSON text, so it bypasses json_answer, as the ratings
        // summary does.
        co_return http::Response::json(200,
                                       co_await meta::tagged_paths_under_json(*state->pool, std::move(query.folder)));
    };
    ProtectedHandler names = [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await meta::tag_names(*state->pool));
    };
    ProtectedHandler categorized = [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await meta::tags_with_categories(*state->pool));
    };
    ProtectedHandler clear = [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await meta::clear_tags(*state->pool));
    };
    // Files a tag name under a category: the name comes from the route and the category id from
    // the body, using the request record shared with other metadata families.
    ProtectedHandler file = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto tag = http::read_path_param(request, "tag");
        auto body = co_await http::read_json<AssignCategoryRequest>(request);
        co_return json_answer(
            co_await meta::set_tag_category(*state->pool, std::move(tag), std::move(body.category_id)));
    };
    // Takes the id of a tag entry, unlike the category route, whose parameter is the tag's name.
    ProtectedHandler remove = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto id = http::read_path_param(request, "id");
        co_return json_answer(co_await meta::delete_tag_by_id(*state->pool, std::move(id)));
    };
    // For DELETE, the path "/all" fits both the literal row and "/:id", with "all" as the id. The
    // literal row is listed first; check how the router chooses between them before changing the
    // order. The names "tag" and "id" must match those the handlers read.
    return {"/api/tags",
            {
                {"GET", "/", "get_tags", std::move(get_tags)},
                {"POST", "/", "create_tag", std::move(create_tag)},
                {"GET", "/summary", "tagged_paths_under", std::move(under)},
                {"GET", "/names", "tag_names", std::move(names)},
                {"GET", "/categorized", "tags_categorized", std::move(categorized)},
                {"DELETE", "/all", "clear_tags", std::move(clear)},
                {"PUT", "/:tag/category", "set_tag_category", std::move(file)},
                {"DELETE", "/:id", "delete_tag", std::move(remove)},
            }};
}

} // namespace routes
} // namespace corvila
