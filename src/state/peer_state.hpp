#pragma once
#include "http/client.hpp"
#include "runtime/guarded.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace corvila::peer {

// Where the peer network listens and looks. The product keeps the defaults.
struct PeerOptions {
    std::uint16_t discovery_port = 48901; // the responder's UDP port
    std::uint16_t pairing_port = 48902;   // the pairing listener's TCP port, sent in every reply
    // Where a search sends its one ping.
    asio::ip::udp::endpoint search_target{asio::ip::address_v4::broadcast(), 48901};
    // How long a pairing request waits for the user's answer.
    std::chrono::steady_clock::duration pairing_wait = std::chrono::seconds(90);
};

struct PeerState {
    // Builds the HTTP client for paired devices; throws when it cannot be built.
    explicit PeerState(PeerOptions options = {});

    const PeerOptions options;
    std::shared_ptr<Notify> discovery_wakeup;
    // One client for every call to paired devices; requests that need a time-out set their own.
    std::shared_ptr<http::HttpClient> peer_http_client;
    // Pairing request id -> the user's yes or no.
    Guarded<std::map<std::string, OneshotSender<bool>>> pending_pairings;
    Guarded<std::optional<std::string>> peer_owner_username;
};

} // namespace corvila::peer
