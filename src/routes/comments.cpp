// Comments: nested under "/api/comments".
#include "routes/families.hpp"

namespace corvila::routes {

Family comments_routes(const std::shared_ptr<AppState>&) {
    return {"/api/comments", {
        {"GET", "/", Session::required, "list_comments", not_implemented()},
        {"POST", "/", Session::required, "create_comment", not_implemented()},
        {"DELETE", "/all", Session::required, "clear_comments", not_implemented()},
        {"DELETE", "/:id", Session::required, "delete_comment", not_implemented()},
    }};
}

} // namespace corvila::routes
