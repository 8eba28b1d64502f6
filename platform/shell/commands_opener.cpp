/*
 * Opens URLs, files and folders with the user's default programs. The first two handlers finish at
 * once, by reply or by CommandError; the reveal hands its call to a D-Bus callback, which replies
 * later.
 */
#include "platform/shell/command_handlers.hpp"
#include "platform/shell/desktop.hpp"
#include "platform/shell/path_text.hpp"

#include <memory>

namespace corvila::shell {
namespace {

// Empty means launched; GLib sets the error only when the launch fails.
std::string launch_default(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string text = error->message;
    g_error_free(error);
    return text;
}

} // namespace

void opener_open_url(PendingCall& call) {
    const std::string& url = string_arg(call.args(), "url", call.cmd());
    if (const std::string error = open_with_desktop(url); !error.empty()) throw CommandError(error);
    call.ok();
}

void opener_open_path(PendingCall& call) {
    const std::string& path = checked_path(string_arg(call.args(), "path", call.cmd()));
    if (const std::string error = launch_default(file_uri(path)); !error.empty()) throw CommandError(error);
    call.ok();
}

// The file manager shows the item selected; without one, its folder opens.
void opener_reveal_item(PendingCall& call) {
    // A copy, not a reference: the arguments leave with the moved call, and the callback still
    // needs the path.
    const std::string path = checked_path(string_arg(call.args(), "path", call.cmd()));
    auto pending = std::make_shared<PendingCall>(std::move(call));
    call_file_manager("ShowItems", {file_uri(path)}, [pending, path](const std::string& error) {
        if (error.empty()) return pending->ok();
        // For "/a/b.txt" this opens "/a"; the file manager's own error is dropped, and only a
        // failure here reaches the page.
        if (const std::string fallback = launch_default(file_uri(dirname_of(path))); !fallback.empty())
            return pending->fail(fallback);
        pending->ok();
    });
}

} // namespace corvila::shell
