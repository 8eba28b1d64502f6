// Home statistics: nested under "/api/stats".
#include "routes/families.hpp"

namespace corvila::routes {

Family stats_routes(const std::shared_ptr<AppState>&) {
    return {"/api/stats", {
        {"GET", "/home", Session::required, "home_stats", not_implemented()},
    }};
}

} // namespace corvila::routes
