// Tags: nested under "/api/tags".
#include "routes/families.hpp"

namespace corvila::routes {

Family tags_routes(const std::shared_ptr<AppState>&) {
    return {"/api/tags", {
        {"GET", "/", "get_tags", planned_protected()},
        {"POST", "/", "create_tag", planned_protected()},
        {"GET", "/summary", "tagged_paths_under", planned_protected()},
        {"GET", "/names", "tag_names", planned_protected()},
        {"GET", "/categorized", "tags_categorized", planned_protected()},
        {"DELETE", "/all", "clear_tags", planned_protected()},
        {"PUT", "/:tag/category", "set_tag_category", planned_protected()},
        {"DELETE", "/:id", "delete_tag", planned_protected()},
    }};
}

} // namespace corvila::routes
