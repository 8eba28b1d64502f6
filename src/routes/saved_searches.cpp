// Saved searches: nested under "/api/saved-searches".
#include "routes/families.hpp"

namespace corvila::routes {

Family saved_searches_routes(const std::shared_ptr<AppState>&) {
    return {"/api/saved-searches", {
        {"GET", "/", "list_saved_searches", planned_protected()},
        {"POST", "/", "create_saved_search", planned_protected()},
        {"PUT", "/:id", "rename_saved_search", planned_protected()},
        {"DELETE", "/:id", "delete_saved_search", planned_protected()},
    }};
}

} // namespace corvila::routes
