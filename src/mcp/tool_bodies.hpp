#pragma once
// The bodies of the catalogue's tools, run by call_tool for the token's user: each reads
// its arguments, calls the operations the routes use and answers one text, or throws
// AppError.
#include "mcp/tool_args.hpp"
#include "runtime/asio.hpp"

#include <string>

namespace corvila {
struct AppState;
}
namespace corvila::db {
class Connection;
}

namespace corvila::mcp {

using ToolBody = awaitable<std::string> (*)(AppState& state, const std::string& user_id, const ToolArgs& args);

// Files on disk.
awaitable<std::string> list_locations(AppState& state, const std::string& user_id, const ToolArgs& args);
awaitable<std::string> search_files(AppState& state, const std::string& user_id, const ToolArgs& args);
awaitable<std::string> get_file_info(AppState& state, const std::string& user_id, const ToolArgs& args);
// Blocking from start to end (BlockingToolBody).
std::string list_directory(db::Connection& c, const std::string& user_id, const ToolArgs& args);
std::string read_text_file(db::Connection& c, const std::string& user_id, const ToolArgs& args);

// The program's own metadata.
awaitable<std::string> find_by_metadata(AppState& state, const std::string& user_id, const ToolArgs& args);
awaitable<std::string> list_tags(AppState& state, const std::string& user_id, const ToolArgs& args);
awaitable<std::string> add_tags(AppState& state, const std::string& user_id, const ToolArgs& args);
awaitable<std::string> remove_tag(AppState& state, const std::string& user_id, const ToolArgs& args);
awaitable<std::string> set_rating(AppState& state, const std::string& user_id, const ToolArgs& args);
awaitable<std::string> add_comment(AppState& state, const std::string& user_id, const ToolArgs& args);
awaitable<std::string> add_bookmark(AppState& state, const std::string& user_id, const ToolArgs& args);

// Tabs in the app's window.
awaitable<std::string> open_analytics_tab(AppState& state, const std::string& user_id, const ToolArgs& args);
awaitable<std::string> show_files_in_tab(AppState& state, const std::string& user_id, const ToolArgs& args);
awaitable<std::string> set_tab_view(AppState& state, const std::string& user_id, const ToolArgs& args);

} // namespace corvila::mcp
