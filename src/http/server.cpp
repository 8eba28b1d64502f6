#include "http/server.hpp"

#include "log/log.hpp"
#include "runtime/runtime.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvila::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

const log::Target LOG{"qx_corvila_lib::http"};

void set_cloexec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

awaitable<void> session(tcp::socket socket) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
        bhttp::request<bhttp::string_body> request;
        co_await bhttp::async_read(socket, buffer, request, asio::redirect_error(use_awaitable, ec));
        if (ec) break;
        bhttp::response<bhttp::empty_body> response{bhttp::status::not_found, request.version()};
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        co_await bhttp::async_write(socket, response, asio::redirect_error(use_awaitable, ec));
        if (ec || !request.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

// accept4 with SOCK_CLOEXEC: setting the flag after accept leaves a window in which a
// process spawned by another thread inherits the socket.
awaitable<tcp::socket> accept_cloexec(tcp::acceptor& acceptor, boost::system::error_code& ec) {
    for (;;) {
        int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            tcp::socket socket(acceptor.get_executor());
            socket.assign(tcp::v4(), fd, ec);
            if (ec) ::close(fd);
            co_return socket;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            ec.assign(errno, boost::system::system_category());
            co_return tcp::socket(acceptor.get_executor());
        }
        co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(use_awaitable, ec));
        if (ec) co_return tcp::socket(acceptor.get_executor());
    }
}

} // namespace

tcp::acceptor bind_loopback(const asio::any_io_executor& executor, std::uint16_t port) {
    tcp::acceptor acceptor(executor);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol());
    set_cloexec(acceptor.native_handle());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    acceptor.non_blocking(true);
    return acceptor;
}

awaitable<void> serve(tcp::acceptor acceptor) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer backoff(executor);
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await accept_cloexec(acceptor, ec);
        if (ec) {
            LOG.warn("couldn't accept a connection: {}", ec.message());
            backoff.expires_after(std::chrono::seconds(1));
            co_await backoff.async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        spawn_detached(executor, session(std::move(socket)), "http connection");
    }
}

} // namespace corvila::http
