// The AI switches and the scan locations under "/api/ai".
#include "ai/settings.hpp"
#include "http/readers/path_query.hpp"
#include "http/readers/readers.hpp"
#include "routes/ai/handlers.hpp"
#include "routes/answer.hpp"
#include "state/app_state.hpp"

namespace corvila {

namespace routes {
namespace {
struct AddAiLocationRequest {
    std::string path;
};
} // namespace
} // namespace routes

// Has to stand before add_scan_location, whose read_json call reads the body through this
// description.
template <> struct http::Describe<routes::AddAiLocationRequest> {
    static constexpr std::string_view name = "AddAiLocationRequest";
    static constexpr auto fields = std::make_tuple(field("path", &routes::AddAiLocationRequest::path));
};

namespace routes {

// Reading needs only the pool, while update_ai_settings also passes state->ai, so a change can
// reach more than the database.
ProtectedHandler get_ai_settings(const std::shared_ptr<AppState>& state) {
    return [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await ai::read_ai_settings(*state->pool));
    };
}

ProtectedHandler update_ai_settings(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        // The body is read straight into the service's own change type, so this unit neither lists
        // its keys nor describes it.
        auto change = co_await http::read_json<ai::AiSettingsChange>(request);
        co_return json_answer(co_await ai::update_ai_settings(*state->pool, state->ai, change));
    };
}

ProtectedHandler list_scan_locations(const std::shared_ptr<AppState>& state) {
    return [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await ai::list_scan_locations(*state->pool));
    };
}

// The path to add comes in a JSON body, whereas remove_scan_location takes it from the query
// string, so a client can't use one request form for both.
ProtectedHandler add_scan_location(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<AddAiLocationRequest>(request);
        co_return json_answer(co_await ai::add_scan_location(*state->pool, std::move(body.path)));
    };
}

ProtectedHandler remove_scan_location(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto query = http::read_query<http::PathQuery>(request);
        const bool deleted = co_await ai::remove_scan_location(*state->pool, std::move(query.path));
        // The service's boolean is passed on with status 200 in either case; a client learns the
        // outcome from "deleted" and not from the status.
        co_return json_answer(nlohmann::ordered_json{{"deleted", deleted}});
    };
}

} // namespace routes
} // namespace corvila
