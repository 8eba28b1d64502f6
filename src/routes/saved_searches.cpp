// Saved searches: nested under "/api/saved-searches".
#include "routes/families.hpp"

namespace corvila::routes {

Family saved_searches_routes(const std::shared_ptr<AppState>&) {
    return {"/api/saved-searches", {
        {"GET", "/", Session::required, "list_saved_searches", not_implemented()},
        {"POST", "/", Session::required, "create_saved_search", not_implemented()},
        {"PUT", "/:id", Session::required, "rename_saved_search", not_implemented()},
        {"DELETE", "/:id", Session::required, "delete_saved_search", not_implemented()},
    }};
}

} // namespace corvila::routes
