#pragma once
#include "http/client.hpp"
#include "runtime/guarded.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace corvila::peer {

struct PeerState {
    // Builds the HTTP client for paired devices; throws when it cannot be built.
    PeerState();

    std::shared_ptr<Notify> discovery_wakeup;
    // One client for every call to paired devices; requests that need a time-out set their own.
    std::shared_ptr<http::HttpClient> peer_http_client;
    // Pairing request id -> the user's yes or no.
    Guarded<std::map<std::string, OneshotSender<bool>>> pending_pairings;
    Guarded<std::optional<std::string>> peer_owner_username;
};

} // namespace corvila::peer
