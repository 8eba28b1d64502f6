// Home statistics: nested under "/api/stats".
#include "meta/home_stats.hpp"
#include "routes/families.hpp"
#include "state/app_state.hpp"

namespace corvila::routes {

// Serves the figures for the home view: one handler awaits home_stats on the pool and returns them
// as JSON.
Family stats_routes(const std::shared_ptr<AppState>& state) {
    ProtectedHandler home = [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        const auto stats = co_await meta::home_stats(*state->pool);
        // The request is unused, so the answer depends on neither parameters nor the caller's
        // claims.
        co_return http::Response::json(200, http::json_text(stats));
    };
    return {"/api/stats",
            {
                {"GET", "/home", "home_stats", std::move(home)},
            }};
}

} // namespace corvila::routes
