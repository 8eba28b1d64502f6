/*
 * Answers discovery pings over UDP, so that a searching installation learns this one's id, name
 * and pairing port. The reply is built once before the loop; each valid ping then sends it back to
 * the address it came from.
 */
#include "peer/responder.hpp"

#include "error/app_error.hpp"
#include "peer/discovery_log.hpp"
#include "peer/wire.hpp"

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <fcntl.h>

namespace corvila::peer {

using udp = asio::ip::udp;
using error_code = boost::system::error_code;

// System errors are worded from their number by os_error_text; other categories supply their own
// message.
std::string io_error_text(const error_code& error) {
    if (error.category() == boost::system::system_category()) return os_error_text(error.value());
    return error.message();
}

awaitable<void> run_discovery_responder(std::shared_ptr<SocketStop> stop, std::uint16_t port, PeerIdentity identity,
                                        std::uint16_t pairing_port) {
    const auto executor = co_await asio::this_coro::executor;
    udp::socket socket(executor);
    error_code ec;
    socket.open(udp::v4(), ec);
    // Keeps a program started by exec from inheriting the socket and holding the port. Each set-up
    // step runs only while `ec` is clear, so the first error is the one logged.
    if (!ec) ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), port), ec);
    if (ec) {
        LOG.warn("Wi-Fi discovery responder stopped: {}", io_error_text(ec));
        co_return;
    }
    if (!stop->attach(socket.native_handle())) co_return;
    const std::string reply = reply_datagram(identity.device_id, identity.device_name, pairing_port);
    std::array<char, DATAGRAM_LIMIT> buffer;
    for (;;) {
        udp::endpoint source;
        const std::size_t size =
            co_await socket.async_receive_from(asio::buffer(buffer), source, asio::redirect_error(use_awaitable, ec));
        // Checked before `ec`, because a stop may end the receive with an error that is not to be
        // logged.
        if (stop->stopped()) break;
        if (ec) {
            LOG.warn("Wi-Fi discovery responder stopped: {}", io_error_text(ec));
            break;
        }
        if (!read_ping(std::string_view(buffer.data(), size))) continue;
        error_code send_ec; // a reply that cannot go out is not the responder's failure
        co_await socket.async_send_to(asio::buffer(reply), source, asio::redirect_error(use_awaitable, send_ec));
    }
    // Done while the socket is still open, so a later stop cannot reach a descriptor number that
    // has since been reused.
    stop->detach();
}

} // namespace corvila::peer
