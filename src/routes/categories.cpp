// Categories: nested under "/api/categories".
#include "meta/categories.hpp"
#include "http/readers/readers.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "state/app_state.hpp"

namespace corvila {

namespace routes {
struct CreateCategoryRequest {
    std::string name;
};
} // namespace routes

// Written between two openings of routes, because a specialization of http::Describe has to stand
// in a namespace that encloses http.
template <> struct http::Describe<routes::CreateCategoryRequest> {
    static constexpr std::string_view name = "CreateCategoryRequest";
    static constexpr auto fields = std::make_tuple(field("name", &routes::CreateCategoryRequest::name));
};

namespace routes {

// Both handlers are built as locals and moved into the table, each with its own share of the
// state. They share the path "/" and are told apart by method alone.
Family categories_routes(const std::shared_ptr<AppState>& state) {
    ProtectedHandler list = [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await meta::list_categories(*state->pool));
    };
    ProtectedHandler create = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<CreateCategoryRequest>(request);
        // The name goes on as it was read; a rule about empty or repeated names would have to come
        // from the service, as none is applied here.
        co_return json_answer(co_await meta::create_category(*state->pool, std::move(body.name)));
    };
    return {"/api/categories",
            {
                {"GET", "/", "list_categories", std::move(list)},
                {"POST", "/", "create_category", std::move(create)},
            }};
}

} // namespace routes
} // namespace corvila
