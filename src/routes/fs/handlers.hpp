/*
 * Declares the factories that fs_routes calls to fill its table: each takes the shared state and
 * returns the handler for one route. Some of them have no use for the state, but they keep the
 * parameter so that the table calls them all alike. The 409 answer is declared here too because
 * the transfer and write handlers share it; rename builds its own, which also suggests a free
 * name.
 */
#pragma once
// The operations of the "/api/fs" family, one file per group of routes.
#include "routes/families.hpp"

#include <string>
#include <vector>

namespace corvila::routes {

ProtectedHandler list_roots(const std::shared_ptr<AppState>& state);
ProtectedHandler get_home(const std::shared_ptr<AppState>& state);
ProtectedHandler list_dir(const std::shared_ptr<AppState>& state);
ProtectedHandler list_children(const std::shared_ptr<AppState>& state);
ProtectedHandler search_folder(const std::shared_ptr<AppState>& state);
ProtectedHandler serve_content(const std::shared_ptr<AppState>& state);
ProtectedHandler entry_info(const std::shared_ptr<AppState>& state);
ProtectedHandler copy_items(const std::shared_ptr<AppState>& state);
ProtectedHandler move_items(const std::shared_ptr<AppState>& state);
// The id these two look up is the transfer_id that copy_items or move_items answered with.
ProtectedHandler get_transfer(const std::shared_ptr<AppState>& state);
ProtectedHandler cancel_transfer(const std::shared_ptr<AppState>& state);
ProtectedHandler delete_items(const std::shared_ptr<AppState>& state);
ProtectedHandler create_folder(const std::shared_ptr<AppState>& state);
ProtectedHandler rename_item(const std::shared_ptr<AppState>& state);
ProtectedHandler write_file(const std::shared_ptr<AppState>& state);

// 409 {"conflicts":[…]}: the names of the targets that already exist.
http::Response conflict_response(const std::vector<std::string>& names);

} // namespace corvila::routes
