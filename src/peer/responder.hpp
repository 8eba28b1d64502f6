#pragma once
#include "peer/identity.hpp"
#include "runtime/asio.hpp"
#include "runtime/socket_stop.hpp"

#include <cstdint>
#include <memory>

namespace corvila::peer {

// Answers discovery pings on UDP 0.0.0.0:`port` with `identity` (copied now, so a rename
// shows only after a restart) and `pairing_port`, until the socket fails (WARN) or
// `stop` is stopped (silently). No address reuse: a port in use is a failure.
awaitable<void> run_discovery_responder(std::shared_ptr<SocketStop> stop, std::uint16_t port, PeerIdentity identity,
                                        std::uint16_t pairing_port);

} // namespace corvila::peer
