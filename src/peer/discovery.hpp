#pragma once
#include "runtime/asio.hpp"

#include <memory>

namespace corvila {
struct AppState;
}

namespace corvila::peer::discovery {

// The discovery supervisor: never returns. At start and after every wait (30 s, or
// earlier when `discovery_wakeup` is signalled) it reads the discovery switch.
awaitable<void> run(std::shared_ptr<AppState> state);

} // namespace corvila::peer::discovery
