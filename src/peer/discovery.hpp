#pragma once
#include "runtime/asio.hpp"

#include <memory>

namespace corvila {
struct AppState;
}

namespace corvila::peer::discovery {

// The discovery supervisor: never returns. At start and after every wait (30 s, or
// earlier when `discovery_wakeup` is signalled) it reads the discovery switch (a failed
// read is off): on, it starts the responder and the pairing listener together; off, it
// stops both. A task that ended by itself is not restarted until the switch goes off
// and on again.
awaitable<void> run(std::shared_ptr<AppState> state);

} // namespace corvila::peer::discovery
