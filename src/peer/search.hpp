#pragma once
#include "runtime/asio.hpp"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::peer {

// How long one search collects replies, from the moment its ping went out.
inline constexpr auto SEARCH_WINDOW = std::chrono::seconds(2);

struct DiscoveredPeer {
    std::string device_id;
    std::string device_name;
    asio::ip::address ip; // where the reply came from
    std::uint16_t port = 0;
};

// One ping from an ephemeral port with broadcast allowed, to `target`; then every
// well-formed reply until SEARCH_WINDOW after the send, in arrival order, repeats
// included. Throws boost::system::system_error when the socket or the send fails.
awaitable<std::vector<DiscoveredPeer>> collect_replies(std::string own_device_id, asio::ip::udp::endpoint target);

// collect_replies keeping the first reply of each device.
awaitable<std::vector<DiscoveredPeer>> discover_peers(std::string own_device_id, asio::ip::udp::endpoint target);

} // namespace corvila::peer
