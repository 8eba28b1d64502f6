// Home statistics: nested under "/api/stats".
#include "routes/families.hpp"

namespace corvila::routes {

Family stats_routes(const std::shared_ptr<AppState>&) {
    return {"/api/stats",
            {
                {"GET", "/home", "home_stats", planned_protected()},
            }};
}

} // namespace corvila::routes
