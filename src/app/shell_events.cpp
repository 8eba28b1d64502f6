#include "app/shell_events.hpp"

#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"

#include <stdexcept>

namespace corvila {

bool ShellWindowEvents::ready() const { return shell::app_handle() != nullptr; }

void ShellWindowEvents::emit(const std::string& name, const std::string& payload) {
    auto* shell = shell::app_handle();
    if (!shell) throw std::runtime_error("no application handle");
    shell->emit(name, payload);
}

} // namespace corvila
