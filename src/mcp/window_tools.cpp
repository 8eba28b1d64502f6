// The tools that show files in the app's window: a results tab of given paths, and the
// view of the tab in front. They touch no database, so they never look up the account.
#include "error/app_error.hpp"
#include "fs/entry.hpp"
#include "fs/names.hpp"
#include "fs/task.hpp"
#include "mcp/tool_bodies.hpp"
#include "mcp/tool_frame.hpp"
#include "mcp/tool_text.hpp"
#include "mcp/window.hpp"
#include "util/utf8.hpp"

#include <set>

namespace corvila::mcp {

namespace {

constexpr std::size_t MAX_TAB_PATHS = 1000;

struct Shown {
    std::vector<fs::FsEntry> entries;
    std::vector<std::string> missing; // in the order given, repeats kept
};

// Blocking: the entry of each path in turn, links followed; exact repeats of an entry
// are skipped.
Shown describe_paths(const std::vector<std::string>& paths) {
    Shown out;
    std::set<std::string_view> listed;
    for (const auto& path : paths) {
        if (listed.contains(path)) continue;
        const auto sys = fs::SysPath::try_make(path);
        struct statx st;
        if (!sys || !fs::stat_path(*sys, true, st)) {
            out.missing.push_back(path);
            continue;
        }
        listed.insert(path);
        const auto name = fs::last_component(path);
        const bool dir = fs::is_dir(st);
        out.entries.push_back(fs::FsEntry{util::lossy_utf8(name ? *name : path), path, dir, dir ? 0 : st.stx_size,
                                          fs::format_system_time(fs::birth_time(st)),
                                          fs::format_system_time(fs::modified_time(st))});
    }
    return out;
}

void view_member(http::JsonWriter& out, const std::optional<std::string>& view) {
    out.key("view");
    out.value(view);
}

} // namespace

awaitable<std::string> show_files_in_tab(AppState& state, const std::string&, const ToolArgs& args) {
    const std::string title = required_arg(args, "title");
    const std::optional<std::string> view = parse_view(args);
    std::vector<std::string> paths = string_list_arg(args, "paths");
    if (paths.empty()) throw AppError::bad_request("`paths` is required");
    if (paths.size() > MAX_TAB_PATHS)
        throw AppError::bad_request("at most " + std::to_string(MAX_TAB_PATHS) + " paths");
    // Every path is resolved before any is looked at, so a relative one ends the tool
    // with nothing sent.
    for (auto& path : paths)
        path = resolve_path_arg(path, "paths");
    const Shown shown = co_await fs::run_blocking([&paths] { return describe_paths(paths); });
    if (shown.entries.empty()) throw AppError::not_found("none of the paths exist (first: " + shown.missing[0] + ")");

    http::JsonWriter payload;
    payload.begin_object();
    payload.key("title");
    payload.value(title);
    payload.key("entries");
    payload.begin_array();
    for (const auto& e : shown.entries)
        fs::write_json(payload, e);
    payload.end_array();
    view_member(payload, view);
    payload.end_object();
    emit_to_window(state, "mcp://show-files-tab", payload.take());

    std::string text = "Opened \"" + title + "\" in Corvila with " + std::to_string(shown.entries.size()) + " item(s).";
    if (!shown.missing.empty())
        text += " Skipped " + std::to_string(shown.missing.size()) +
                " path(s) that don't exist: " + joined(shown.missing, ", ");
    co_return text;
}

awaitable<std::string> set_tab_view(AppState& state, const std::string&, const ToolArgs& args) {
    const std::optional<std::string> view = parse_view(args);
    if (!view) throw AppError::bad_request("`view` is required");
    http::JsonWriter payload;
    payload.begin_object();
    view_member(payload, view);
    payload.end_object();
    emit_to_window(state, "mcp://set-tab-view", payload.take());
    co_return "Switched the tab in front in Corvila to the " + *view + " view.";
}

} // namespace corvila::mcp
