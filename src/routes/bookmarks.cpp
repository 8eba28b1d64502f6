// Bookmarks: nested under "/api/bookmarks".
#include "routes/families.hpp"

namespace corvila::routes {

Family bookmarks_routes(const std::shared_ptr<AppState>&) {
    return {"/api/bookmarks", {
        {"GET", "/", Session::required, "list_bookmarks", not_implemented()},
        {"POST", "/", Session::required, "create_bookmark", not_implemented()},
        {"DELETE", "/", Session::required, "delete_bookmark", not_implemented()},
        {"DELETE", "/all", Session::required, "clear_bookmarks", not_implemented()},
    }};
}

} // namespace corvila::routes
