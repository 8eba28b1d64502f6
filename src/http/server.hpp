#pragma once
#include "http/response.hpp"
#include "runtime/asio.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace corvila::http {

// A listener on exactly 127.0.0.1:`port` (0 = any free port), address reuse on, and
// close-on-exec so the web processes we spawn never inherit it. Throws
// boost::system::system_error when the address cannot be bound.
asio::ip::tcp::acceptor bind_loopback(const asio::any_io_executor& executor, std::uint16_t port);

// Serves HTTP/1.1 on `acceptor` with `handler` until the process ends. Accept errors
// (such as running out of file descriptors) back off for a second and go on.
awaitable<void> serve(asio::ip::tcp::acceptor acceptor, Handler handler);

} // namespace corvila::http
