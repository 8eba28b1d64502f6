#include "http/json.hpp"
#include "routes/families.hpp"

namespace corvila::routes {

http::Handler not_implemented() {
    return [](http::Request&) -> awaitable<http::Response> {
        co_return http::Response::json(501, http::to_json_text(nlohmann::ordered_json{{"error", "not implemented"}}));
    };
}

http::Handler mcp_get_not_allowed() {
    return [](http::Request&) -> awaitable<http::Response> {
        auto r = http::Response::empty(405);
        r.add_header("allow", "POST");
        co_return r;
    };
}

} // namespace corvila::routes
