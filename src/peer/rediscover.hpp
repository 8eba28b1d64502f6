#pragma once
#include "runtime/asio.hpp"

#include <cstdint>
#include <string>

namespace corvila {
struct AppState;
}

namespace corvila::peer {

struct DeviceAddress {
    std::string ip;
    std::uint16_t port = 0;
};

// Finds the paired device `device_id` on the network by one search and stores where it
// answered from. Only replies from loopback or a directly connected subnet count, and a
// device answering from two addresses is not believed; either way, and when it did not
// answer, NotFound "device is not reachable on this network right now".
awaitable<DeviceAddress> rediscover_device(AppState& state, std::string device_id);

} // namespace corvila::peer
