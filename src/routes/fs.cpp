// Files: nested under "/api/fs".
#include "routes/families.hpp"
#include "routes/fs/handlers.hpp"
#include "util/json_text.hpp"

namespace corvila::routes {

// Each factory runs once, while the table is built; what the route keeps is the handler it
// returns, which then serves every request for that route.
Family fs_routes(const std::shared_ptr<AppState>& state) {
    // Paths are relative to the prefix, so "/transfers/:id" is reached as /api/fs/transfers/:id.
    // Its parameter must stay "id", the name that the transfer handlers read.
    return {"/api/fs",
            {
                {"GET", "/roots", "list_roots", list_roots(state)},
                {"GET", "/home", "get_home", get_home(state)},
                {"GET", "/list", "list_dir", list_dir(state)},
                {"GET", "/children", "list_children", list_children(state)},
                {"GET", "/search", "search_folder", search_folder(state)},
                {"GET", "/content", "serve_content", serve_content(state)},
                {"GET", "/info", "entry_info", entry_info(state)},
                {"POST", "/copy", "copy_items", copy_items(state)},
                {"POST", "/move", "move_items", move_items(state)},
                {"GET", "/transfers/:id", "get_transfer", get_transfer(state)},
                {"POST", "/transfers/:id/cancel", "cancel_transfer", cancel_transfer(state)},
                {"POST", "/delete", "delete_items", delete_items(state)},
                {"POST", "/mkdir", "create_folder", create_folder(state)},
                {"POST", "/rename", "rename_item", rename_item(state)},
                {"POST", "/write", "write_file", write_file(state)},
            }};
}

// The callers decide that there is a conflict before they come here: an empty list would still
// give a 409, with "conflicts":[]. One name, "a.txt", gives {"conflicts":["a.txt"]}.
http::Response conflict_response(const std::vector<std::string>& names) {
    nlohmann::ordered_json body;
    body["conflicts"] = names;
    return http::Response::json(409, util::to_json_text(body));
}

} // namespace corvila::routes
