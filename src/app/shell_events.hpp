#pragma once
#include "state/window_events.hpp"

namespace corvila {

// Window events through the shell's application handle.
class ShellWindowEvents final : public WindowEvents {
public:
    bool ready() const override;
    void emit(const std::string& name, const std::string& payload) override;
    void raise_main_window() override;
};

} // namespace corvila
