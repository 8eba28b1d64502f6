// Groups: nested under "/api/groups".
#include "routes/families.hpp"

namespace corvila::routes {

Family groups_routes(const std::shared_ptr<AppState>&) {
    return {"/api/groups", {
        {"GET", "/", Session::required, "get_group", not_implemented()},
        {"PUT", "/", Session::required, "set_group", not_implemented()},
        {"DELETE", "/", Session::required, "remove_group", not_implemented()},
        {"GET", "/names", Session::required, "group_names", not_implemented()},
        {"GET", "/categorized", Session::required, "groups_categorized", not_implemented()},
        {"DELETE", "/all", Session::required, "clear_groups", not_implemented()},
        {"PUT", "/:name/category", Session::required, "set_group_category", not_implemented()},
    }};
}

} // namespace corvila::routes
