/*
 * Passes window events to the shell through the handle that setup_app sets, looked up afresh on
 * each call, so an object may exist before there is a handle.
 */
#include "app/shell_events.hpp"

#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"

#include <stdexcept>

namespace corvila {

bool ShellWindowEvents::ready() const { return shell::app_handle() != nullptr; }

void ShellWindowEvents::emit(const std::string& name, const std::string& payload) {
    auto* shell = shell::app_handle();
    if (!shell) throw std::runtime_error("no application handle");
    if (auto error = shell->emit(name, payload)) throw std::runtime_error(*error);
}

void ShellWindowEvents::raise_main_window() {
    // Without a handle this does nothing, whereas emit throws.
    if (auto* shell = shell::app_handle()) shell->raise_main_window();
}

} // namespace corvila
