#pragma once
#include "http/response.hpp"
#include "runtime/asio.hpp"
#include "runtime/socket_stop.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace corvila::http {

// A listener on exactly 127.0.0.1:`port` (0 = any free port), address reuse on, and
// close-on-exec so the web processes we spawn never inherit it. Throws
// boost::system::system_error when the address cannot be bound.
asio::ip::tcp::acceptor bind_loopback(const asio::any_io_executor& executor, std::uint16_t port);

// A listener on 0.0.0.0:`port` with address reuse, so it binds again while connections
// of an earlier listener on that port are still open. Throws like bind_loopback.
asio::ip::tcp::acceptor bind_any_v4(const asio::any_io_executor& executor, std::uint16_t port);

struct ServeOptions {
    // Reading one request (head and body) and waiting for the next on a kept-alive
    // connection may each take at most this long, else the connection is closed; the
    // handler's own time is not counted. Zero: no limit.
    std::chrono::steady_clock::duration read_timeout{};
};

// Serves HTTP/1.1 on `acceptor` with `handler` until the process ends. Accept errors
// (such as running out of file descriptors) back off for a second and go on.
awaitable<void> serve(asio::ip::tcp::acceptor acceptor, Handler handler);

// Serves until `stop` is stopped, from any thread; then the listener is closed, while
// connections already accepted go on to their end.
awaitable<void> serve(asio::ip::tcp::acceptor acceptor, Handler handler, ServeOptions options,
                      std::shared_ptr<SocketStop> stop);

} // namespace corvila::http
