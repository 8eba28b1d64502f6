// Categories: nested under "/api/categories".
#include "routes/families.hpp"

namespace corvila::routes {

Family categories_routes(const std::shared_ptr<AppState>&) {
    return {"/api/categories", {
        {"GET", "/", "list_categories", planned_protected()},
        {"POST", "/", "create_category", planned_protected()},
    }};
}

} // namespace corvila::routes
