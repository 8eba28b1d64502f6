// Categories: nested under "/api/categories".
#include "routes/families.hpp"

namespace corvila::routes {

Family categories_routes(const std::shared_ptr<AppState>&) {
    return {"/api/categories", {
        {"GET", "/", Session::required, "list_categories", not_implemented()},
        {"POST", "/", Session::required, "create_category", not_implemented()},
    }};
}

} // namespace corvila::routes
