#pragma once
#include <cstdint>

namespace corvila {
namespace shell {
class Shell;
}

// The shell's setup hook, run once on the main thread when the event loop is ready:
// keeps the application handle, creates the folders, reads cloud.toml and starts the
// back end without waiting for it. Its failures are panics.
void setup_app(shell::Shell& shell, std::uint16_t port);

} // namespace corvila
