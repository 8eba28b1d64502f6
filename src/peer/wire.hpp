#pragma once
// The discovery datagrams: one compact JSON object each, keys in the order below.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvila::peer {

// Both sides read at most this much of a datagram; a longer one arrives cut.
inline constexpr std::size_t DATAGRAM_LIMIT = 512;

inline constexpr std::string_view PING_KIND = "corvila-discover";
inline constexpr std::string_view REPLY_KIND = "corvila-here";

struct DiscoverPing {
    std::string kind;
    std::string device_id;
};

struct DiscoverReplyWire {
    std::string kind;
    std::string device_id;
    std::string device_name;
    std::uint16_t port = 0;
};

// {"kind":"corvila-discover","device_id":…}
std::string ping_datagram(std::string_view own_device_id);
// {"kind":"corvila-here","device_id":…,"device_name":…,"port":…}
std::string reply_datagram(std::string_view device_id, std::string_view device_name, std::uint16_t port);

// The received bytes as a ping or a reply; nullopt for anything that breaks the
// reading rules (UTF-8, one object and nothing else, every key with its type, no key
// twice, "port" an integer of 16 bits) or carries another "kind", exact case.
std::optional<DiscoverPing> read_ping(std::string_view bytes);
std::optional<DiscoverReplyWire> read_reply(std::string_view bytes);

} // namespace corvila::peer
