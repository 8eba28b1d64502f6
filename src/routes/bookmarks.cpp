// Bookmarks: nested under "/api/bookmarks".
#include "routes/families.hpp"

namespace corvila::routes {

Family bookmarks_routes(const std::shared_ptr<AppState>&) {
    return {"/api/bookmarks", {
        {"GET", "/", "list_bookmarks", planned_protected()},
        {"POST", "/", "create_bookmark", planned_protected()},
        {"DELETE", "/", "delete_bookmark", planned_protected()},
        {"DELETE", "/all", "clear_bookmarks", planned_protected()},
    }};
}

} // namespace corvila::routes
