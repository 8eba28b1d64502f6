/*
 * Builds fixed answers that look at nothing in the request: a 501 for planned operations, in an
 * open and a protected form with one shared body, and a 405 for the MCP path.
 */
#include "routes/families.hpp"
#include "util/json_text.hpp"

namespace corvila::routes {

namespace {
http::Response not_implemented() {
    return http::Response::json(501, util::to_json_text(nlohmann::ordered_json{{"error", "not implemented"}}));
}
} // namespace

http::Handler planned_open() {
    return [](http::Request&) -> awaitable<http::Response> { co_return not_implemented(); };
}

ProtectedHandler planned_protected() {
    return [](http::Request&, const auth::Claims&) -> awaitable<http::Response> { co_return not_implemented(); };
}

http::Handler mcp_get_not_allowed() {
    return [](http::Request&) -> awaitable<http::Response> {
        auto r = http::Response::empty(405);
        // HTTP requires a 405 to list the allowed methods.
        r.add_header("allow", "POST");
        co_return r;
    };
}

} // namespace corvila::routes
