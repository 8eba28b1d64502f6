#include "error/app_error.hpp"
#include "platform/shell/commands.hpp"
#include "platform/shell/desktop.hpp"
#include "platform/shell/share_popover.hpp"

#include <cstdlib>
#include <memory>

namespace corvila::shell {
namespace {

constexpr const char* TERMINALS[] = {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"};

std::string terminal_program() {
    if (const char* chosen = std::getenv("TERMINAL"); chosen && *chosen) return chosen;
    for (const char* name : TERMINALS)
        if (char* found = g_find_program_in_path(name)) {
            std::string path = found;
            g_free(found);
            return path;
        }
    return TERMINALS[0]; // for the spawn's own "not found"
}

} // namespace

void show_finder_info(PendingCall& call) {
    const std::string& path = checked_path(string_arg(call.args(), "path", call.cmd()));
    auto pending = std::make_shared<PendingCall>(std::move(call));
    call_file_manager("ShowItemProperties", {file_uri(path)}, [pending](const std::string& error) {
        if (error.empty())
            pending->ok();
        else
            pending->fail(error);
    });
}

// The folder is only the terminal's working folder: as an argument, a path could name a
// program for the terminal to run.
void open_terminal(PendingCall& call) {
    const std::string& path = checked_path(string_arg(call.args(), "path", call.cmd()));
    if (const int error = spawn_detached({terminal_program()}, path.c_str())) throw CommandError(os_error_text(error));
    call.ok();
}

void share_files(PendingCall& call) {
    const auto paths = string_list_arg(call.args(), "paths", call.cmd());
    const auto x = optional_number_arg(call.args(), "x", call.cmd());
    const auto y = optional_number_arg(call.args(), "y", call.cmd());
    if (paths.empty()) throw CommandError("nothing to share");
    // Already on the main thread, where the popover must be made.
    show_share_popover(call.impl(), call.view(), paths, x, y);
    call.ok();
}

} // namespace corvila::shell
