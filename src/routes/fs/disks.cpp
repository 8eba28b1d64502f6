// GET /api/fs/roots and GET /api/fs/home.
#include "fs/disks/disks.hpp"
#include "http/json.hpp"
#include "routes/fs/handlers.hpp"

namespace corvila::routes {

ProtectedHandler list_roots(const std::shared_ptr<AppState>&) {
    return [](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        const auto roots = co_await fs::list_roots();
        auto body = nlohmann::ordered_json::array();
        for (const auto& root : roots)
            body.push_back(fs::to_json(root));
        co_return http::Response::json(200, http::to_json_text(body));
    };
}

ProtectedHandler get_home(const std::shared_ptr<AppState>&) {
    return [](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return http::Response::json(200, http::to_json_text(fs::to_json(fs::home_dir())));
    };
}

} // namespace corvila::routes
