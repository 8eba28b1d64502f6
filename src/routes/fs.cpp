// Files: nested under "/api/fs".
#include "routes/families.hpp"

namespace corvila::routes {

Family fs_routes(const std::shared_ptr<AppState>&) {
    return {"/api/fs", {
        {"GET", "/roots", Session::required, "list_roots", not_implemented()},
        {"GET", "/home", Session::required, "get_home", not_implemented()},
        {"GET", "/list", Session::required, "list_dir", not_implemented()},
        {"GET", "/children", Session::required, "list_children", not_implemented()},
        {"GET", "/search", Session::required, "search_folder", not_implemented()},
        {"GET", "/content", Session::required, "serve_content", not_implemented()},
        {"GET", "/info", Session::required, "entry_info", not_implemented()},
        {"POST", "/copy", Session::required, "copy_items", not_implemented()},
        {"POST", "/move", Session::required, "move_items", not_implemented()},
        {"GET", "/transfers/:id", Session::required, "get_transfer", not_implemented()},
        {"POST", "/transfers/:id/cancel", Session::required, "cancel_transfer", not_implemented()},
        {"POST", "/delete", Session::required, "delete_items", not_implemented()},
        {"POST", "/mkdir", Session::required, "create_folder", not_implemented()},
        {"POST", "/rename", Session::required, "rename_item", not_implemented()},
        {"POST", "/write", Session::required, "write_file", not_implemented()},
    }};
}

} // namespace corvila::routes
