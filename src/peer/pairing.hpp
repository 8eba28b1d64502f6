#pragma once
// Pairing with another installation: its request waits for the user's answer.
#include "runtime/asio.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corvila {
struct AppState;
}

namespace corvila::peer {

inline constexpr const char* PAIRING_REQUEST_EVENT = "peer://pairing-request";

struct PairRequest {
    std::string device_id;
    std::string device_name;
    std::uint16_t peer_port = 0; // its peer API
    std::string token;           // what this desktop presents when calling that API
    std::optional<std::string> username;
};

struct PairingOutcome {
    enum class Kind { approved, denied, expired, failed };
    Kind kind = Kind::failed;
    std::optional<std::string> owner_username; // for approved: the name to report back
};

// Asks the user through a window event and waits (the configured time) for the answer;
// on approval stores the device, or refreshes it keeping its first pairing time. The
// request is pending exactly while it waits.
awaitable<PairingOutcome> handle_pair_request(std::shared_ptr<AppState> state, std::string ip, PairRequest request);

// Hands the user's answer to the waiting request; false when none waits under that id.
// The first answer wins.
bool respond_to_pairing_request(AppState& state, const std::string& request_id, bool approve);

// Makes the signed-in user the one named in pairing replies, until the process ends.
awaitable<std::string> set_peer_owner(AppState& state, const std::string& user_id);

} // namespace corvila::peer
