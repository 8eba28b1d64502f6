// Groups: nested under "/api/groups".
#include "routes/families.hpp"

namespace corvila::routes {

Family groups_routes(const std::shared_ptr<AppState>&) {
    return {"/api/groups", {
        {"GET", "/", "get_group", planned_protected()},
        {"PUT", "/", "set_group", planned_protected()},
        {"DELETE", "/", "remove_group", planned_protected()},
        {"GET", "/names", "group_names", planned_protected()},
        {"GET", "/categorized", "groups_categorized", planned_protected()},
        {"DELETE", "/all", "clear_groups", planned_protected()},
        {"PUT", "/:name/category", "set_group_category", planned_protected()},
    }};
}

} // namespace corvila::routes
