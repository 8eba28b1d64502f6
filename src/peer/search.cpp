/*
 * Sends one discovery ping and gathers the replies that arrive within a fixed window.
 * collect_replies does the network work and keeps repeats, which lets a caller notice one id
 * answering from several addresses; discover_peers reduces its result to one entry per device.
 */
#include "peer/search.hpp"

#include "peer/wire.hpp"
#include "runtime/socket_stop.hpp"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <array>
#include <fcntl.h>

namespace corvila::peer {

using udp = asio::ip::udp;
using error_code = boost::system::error_code;

awaitable<std::vector<DiscoveredPeer>> collect_replies(std::string own_device_id, udp::endpoint target) {
    const auto executor = co_await asio::this_coro::executor;
    udp::socket socket(executor);
    socket.open(udp::v4());
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    // Without this option the system refuses to send to a broadcast address.
    socket.set_option(asio::socket_base::broadcast(true));
    // Port 0 lets the system choose a free port. Replies reach it because the responder answers to
    // the ping's source.
    socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0));
    const std::string ping = ping_datagram(own_device_id);
    co_await socket.async_send_to(asio::buffer(ping), target, use_awaitable);

    // The deadline ends the receive from its own thread through the descriptor.
    auto stop = std::make_shared<SocketStop>();
    stop->attach(socket.native_handle());
    asio::steady_timer deadline(executor, SEARCH_WINDOW);
    deadline.async_wait([stop](error_code ec) {
        // Cancelling the timer also runs this handler, but with an error, so only a real expiry
        // stops the search.
        if (!ec) stop->stop();
    });
    std::vector<DiscoveredPeer> replies;
    std::array<char, DATAGRAM_LIMIT> buffer;
    for (;;) {
        udp::endpoint source;
        error_code ec;
        const std::size_t size =
            co_await socket.async_receive_from(asio::buffer(buffer), source, asio::redirect_error(use_awaitable, ec));
        // A failed receive is not thrown: the replies gathered so far are returned.
        if (stop->stopped() || ec) break; // the window is over, or a receive failed
        auto reply = read_reply(std::string_view(buffer.data(), size));
        if (!reply) continue;
        // The address is the datagram's source, but the port comes from its text, since the source
        // port belongs to the discovery socket and not to the pairing listener.
        replies.push_back({std::move(reply->device_id), std::move(reply->device_name), source.address(), reply->port});
    }
    deadline.cancel();
    stop->detach();
    co_return replies;
}

awaitable<std::vector<DiscoveredPeer>> discover_peers(std::string own_device_id, udp::endpoint target) {
    auto replies = co_await collect_replies(std::move(own_device_id), target);
    std::vector<DiscoveredPeer> first;
    for (auto& reply : replies) {
        // Replies from A, B and A again give A, B: arrival order is kept and the later A is
        // dropped.
        const bool seen = std::any_of(first.begin(), first.end(),
                                      [&](const DiscoveredPeer& p) { return p.device_id == reply.device_id; });
        if (!seen) first.push_back(std::move(reply));
    }
    co_return first;
}

} // namespace corvila::peer
