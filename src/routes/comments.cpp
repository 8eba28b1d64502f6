// Comments: nested under "/api/comments".
#include "routes/families.hpp"

namespace corvila::routes {

Family comments_routes(const std::shared_ptr<AppState>&) {
    return {"/api/comments", {
        {"GET", "/", "list_comments", planned_protected()},
        {"POST", "/", "create_comment", planned_protected()},
        {"DELETE", "/all", "clear_comments", planned_protected()},
        {"DELETE", "/:id", "delete_comment", planned_protected()},
    }};
}

} // namespace corvila::routes
