#pragma once
// The paired devices as the user sees them: each with a live probe, and forgetting one.
#include "runtime/asio.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvila {
struct AppState;
}

namespace corvila::peer {

// One paired device without its token.
struct PairedDeviceView {
    std::string device_id;
    std::string device_name;
    std::string last_ip;
    std::int64_t last_port = 0;
    std::string paired_at;
    std::string last_seen_at;
    bool online = false;
    std::optional<std::string> remote_username;
};

// Every paired device by name (SQLite's binary order), all probed at once.
awaitable<std::vector<PairedDeviceView>> list_paired_devices(AppState& state);

// True when a row was deleted; the device is not told.
awaitable<bool> forget_paired_device(AppState& state, std::string device_id);

} // namespace corvila::peer
