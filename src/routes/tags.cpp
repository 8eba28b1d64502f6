// Tags: nested under "/api/tags".
#include "routes/families.hpp"

namespace corvila::routes {

Family tags_routes(const std::shared_ptr<AppState>&) {
    return {"/api/tags", {
        {"GET", "/", Session::required, "get_tags", not_implemented()},
        {"POST", "/", Session::required, "create_tag", not_implemented()},
        {"GET", "/summary", Session::required, "tagged_paths_under", not_implemented()},
        {"GET", "/names", Session::required, "tag_names", not_implemented()},
        {"GET", "/categorized", Session::required, "tags_categorized", not_implemented()},
        {"DELETE", "/all", Session::required, "clear_tags", not_implemented()},
        {"PUT", "/:tag/category", Session::required, "set_tag_category", not_implemented()},
        {"DELETE", "/:id", Session::required, "delete_tag", not_implemented()},
    }};
}

} // namespace corvila::routes
