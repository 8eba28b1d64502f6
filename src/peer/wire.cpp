/*
 * Converts the two discovery datagrams, ping and reply, to and from JSON text. The field
 * descriptions serve writing and reading alike, so a field changed there changes both directions.
 * Both readers go through read_datagram, which turns unusable input into an empty result.
 */
#include "peer/wire.hpp"

#include "http/readers/json_parse.hpp"
#include "http/readers/to_json.hpp"
#include "util/json_text.hpp"
#include "util/utf8.hpp"

namespace corvila {

template <> struct http::Describe<peer::DiscoverPing> {
    static constexpr auto fields =
        std::make_tuple(field("kind", &peer::DiscoverPing::kind), field("device_id", &peer::DiscoverPing::device_id));
};

template <> struct http::Describe<peer::DiscoverReplyWire> {
    static constexpr auto fields = std::make_tuple(
        field("kind", &peer::DiscoverReplyWire::kind), field("device_id", &peer::DiscoverReplyWire::device_id),
        field("device_name", &peer::DiscoverReplyWire::device_name), field("port", &peer::DiscoverReplyWire::port));
};

namespace peer {

namespace {

template <typename R> std::optional<R> read_datagram(std::string_view bytes, std::string_view kind) {
    if (!util::is_valid_utf8(bytes)) return std::nullopt;
    try {
        auto record = http::parse_json_whole<R>(bytes);
        // Every field of a ping also occurs in a reply, so `kind` is what tells the two apart.
        if (record.kind != kind) return std::nullopt;
        return record;
    } catch (const http::Rejection&) {
        // Malformed input is no error here: the receive loops skip an empty result and wait for
        // the next datagram.
        return std::nullopt;
    }
}

} // namespace

std::string ping_datagram(std::string_view own_device_id) {
    return util::to_json_text(http::to_json(DiscoverPing{std::string(PING_KIND), std::string(own_device_id)}));
}

std::string reply_datagram(std::string_view device_id, std::string_view device_name, std::uint16_t port) {
    // The values are matched to members by position, so swapping the id and the name would still
    // compile.
    return util::to_json_text(http::to_json(
        DiscoverReplyWire{std::string(REPLY_KIND), std::string(device_id), std::string(device_name), port}));
}

std::optional<DiscoverPing> read_ping(std::string_view bytes) { return read_datagram<DiscoverPing>(bytes, PING_KIND); }

std::optional<DiscoverReplyWire> read_reply(std::string_view bytes) {
    return read_datagram<DiscoverReplyWire>(bytes, REPLY_KIND);
}

} // namespace peer
} // namespace corvila
