#pragma once
#include "runtime/asio.hpp"
#include "runtime/socket_stop.hpp"

#include <memory>

namespace corvila {
struct AppState;
}

namespace corvila::peer {

// Serves POST /pair, alone and without the local API's layers, on TCP 0.0.0.0 at the
// pairing port, until the server fails (WARN) or `stop` is stopped. Stopping ends the
// accepting only: a request waiting for the user keeps its connection and its answer.
awaitable<void> run_pairing_listener(std::shared_ptr<AppState> state, std::shared_ptr<SocketStop> stop);

} // namespace corvila::peer
