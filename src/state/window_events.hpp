#pragma once
#include <string>

namespace corvila {

// Events to the web UI's windows, through the application handle.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // False while no application handle is stored.
    virtual bool ready() const = 0;
    // Sends the event `name` with the JSON text `payload`; throws, with the shell's text,
    // when it cannot.
    virtual void emit(const std::string& name, const std::string& payload) = 0;
    // Asks the first window to unminimize, show itself and take the focus, without
    // waiting for it; never fails.
    virtual void raise_main_window() = 0;
};

} // namespace corvila
