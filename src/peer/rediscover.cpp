/*
 * Finds the address a paired device answers from now and records it. rediscover_device runs one
 * search, keeps the replies that carry the wanted id and come from the local network, and goes on
 * only if exactly one address is left. That address replaces the stored one in paired_devices, and
 * a change is logged. A search that fails with a system_error ends in the same not-found error as
 * silence.
 */
#include "peer/rediscover.hpp"

#include "db/error.hpp"
#include "error/app_error.hpp"
#include "peer/discovery_log.hpp"
#include "peer/identity.hpp"
#include "peer/search.hpp"
#include "state/app_state.hpp"
#include "util/time.hpp"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace corvila::peer {

namespace {

const char* const NOT_REACHABLE = "device is not reachable on this network right now";

template <std::size_t N>
bool same_subnet(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b,
                 const std::array<unsigned char, N>& mask) {
    for (std::size_t i = 0; i < N; ++i)
        if ((a[i] & mask[i]) != (b[i] & mask[i])) return false;
    return true;
}

// Loopback, or inside the subnet of one of this machine's interface addresses.
bool on_local_network(const asio::ip::address& ip) {
    if (ip.is_loopback()) return true;
    ifaddrs* list = nullptr;
    // If the interfaces cannot be listed, only loopback replies are accepted.
    if (::getifaddrs(&list) != 0) return false;
    bool local = false;
    // A match ends the loop through `local` and not through a return, so the list is still freed
    // below.
    for (ifaddrs* i = list; i && !local; i = i->ifa_next) {
        // getifaddrs may leave either pointer null for an interface, and both are read below.
        if (!i->ifa_addr || !i->ifa_netmask) continue;
        if (ip.is_v4() && i->ifa_addr->sa_family == AF_INET) {
            asio::ip::address_v4::bytes_type addr, mask;
            // sin_addr is in network byte order, as is the result of to_bytes(), so the arrays
            // line up byte for byte without conversion.
            std::memcpy(addr.data(), &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
            std::memcpy(mask.data(), &reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr, 4);
            local = same_subnet(ip.to_v4().to_bytes(), addr, mask);
        } else if (ip.is_v6() && i->ifa_addr->sa_family == AF_INET6) {
            asio::ip::address_v6::bytes_type addr, mask;
            std::memcpy(addr.data(), &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
            std::memcpy(mask.data(), &reinterpret_cast<sockaddr_in6*>(i->ifa_netmask)->sin6_addr, 16);
            local = same_subnet(ip.to_v6().to_bytes(), addr, mask);
        }
    }
    ::freeifaddrs(list);
    return local;
}

struct StoredAddress {
    std::string ip;
    std::int64_t port;
};

} // namespace

awaitable<DeviceAddress> rediscover_device(AppState& state, std::string device_id) {
    const auto identity = co_await ensure_identity(*state.pool);
    std::vector<DiscoveredPeer> replies;
    try {
        replies = co_await collect_replies(identity.device_id, state.peer.options.search_target);
    } catch (const boost::system::system_error&) {
        // a search that could not start found nobody
    }

    std::vector<DiscoveredPeer> claims;
    for (auto& reply : replies) {
        // The id is just what the datagram says about itself, so the source address is checked as
        // well.
        if (reply.device_id != device_id || !on_local_network(reply.ip)) continue;
        const bool known =
            std::any_of(claims.begin(), claims.end(), [&](const DiscoveredPeer& c) { return c.ip == reply.ip; });
        if (!known) claims.push_back(std::move(reply));
    }
    if (claims.empty()) throw AppError::not_found(NOT_REACHABLE);
    if (claims.size() > 1) {
        std::string addresses;
        for (const auto& c : claims)
            addresses += (addresses.empty() ? "" : ", ") + c.ip.to_string();
        LOG.warn("paired device {} answered from more than one address ({}); none is believed", device_id, addresses);
        throw AppError::not_found(NOT_REACHABLE);
    }

    const DeviceAddress found{claims.front().ip.to_string(), claims.front().port};
    const auto now = util::now_rfc3339();
    std::optional<StoredAddress> before;
    try {
        // The old address is read before the update overwrites it. If the device has no row, the
        // update changes nothing and `before` stays empty, yet the found address is still
        // returned.
        before = co_await state.pool->with([&](db::Connection& c) {
            auto row = c.query_optional("SELECT last_ip, last_port FROM paired_devices WHERE device_id = ?", device_id);
            c.execute("UPDATE paired_devices SET last_ip = ?, last_port = ?, last_seen_at = ? WHERE device_id = ?",
                      found.ip, found.port, now, device_id);
            return row ? std::optional<StoredAddress>(
                             StoredAddress{row->get<std::string>("last_ip"), row->get<std::int64_t>("last_port")})
                       : std::nullopt;
        });
    } catch (const db::Error& e) {
        throw AppError::from_db(e);
    }
    // A changed port alone counts as a move. An unchanged address is not logged, though
    // last_seen_at was still renewed.
    if (before && (before->ip != found.ip || before->port != found.port))
        LOG.info("paired device {} moved from {}:{} to {}:{}", device_id, before->ip, before->port, found.ip,
                 found.port);
    co_return found;
}

} // namespace corvila::peer
