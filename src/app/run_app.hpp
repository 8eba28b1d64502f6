#pragma once
#include <cstdint>

namespace corvila {

struct AppOptions {
    std::uint16_t port; // the local API's port; tests pass their own
};

// The desktop application: logger, legacy data move, shell; the shell's event loop
// then holds the main thread until the process ends.
[[noreturn]] void run_app(AppOptions options);

} // namespace corvila
