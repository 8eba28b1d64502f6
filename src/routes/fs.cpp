// Files: nested under "/api/fs".
#include "routes/families.hpp"

namespace corvila::routes {

Family fs_routes(const std::shared_ptr<AppState>&) {
    return {"/api/fs", {
        {"GET", "/roots", "list_roots", planned_protected()},
        {"GET", "/home", "get_home", planned_protected()},
        {"GET", "/list", "list_dir", planned_protected()},
        {"GET", "/children", "list_children", planned_protected()},
        {"GET", "/search", "search_folder", planned_protected()},
        {"GET", "/content", "serve_content", planned_protected()},
        {"GET", "/info", "entry_info", planned_protected()},
        {"POST", "/copy", "copy_items", planned_protected()},
        {"POST", "/move", "move_items", planned_protected()},
        {"GET", "/transfers/:id", "get_transfer", planned_protected()},
        {"POST", "/transfers/:id/cancel", "cancel_transfer", planned_protected()},
        {"POST", "/delete", "delete_items", planned_protected()},
        {"POST", "/mkdir", "create_folder", planned_protected()},
        {"POST", "/rename", "rename_item", planned_protected()},
        {"POST", "/write", "write_file", planned_protected()},
    }};
}

} // namespace corvila::routes
