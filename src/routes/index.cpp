// The index list: nested under "/api/index".
#include "routes/families.hpp"

namespace corvila::routes {

Family index_routes(const std::shared_ptr<AppState>&) {
    return {"/api/index",
            {
                {"POST", "/add", "add_to_index", planned_protected()},
                {"GET", "/jobs/:id", "get_index_job", planned_protected()},
            }};
}

} // namespace corvila::routes
