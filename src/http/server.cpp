// The only place that knows Beast: it turns bytes on a connection into our Request and
// our Response back into bytes.
#include "http/server.hpp"

#include "http/status.hpp"
#include "log/log.hpp"
#include "runtime/co_blocking.hpp"
#include "runtime/runtime.hpp"
#include "runtime/socket_stop.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvila::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Boost 1.74's Beast speaks boost::string_view.
std::string_view sv(boost::string_view s) { return {s.data(), s.size()}; }

namespace {

const log::Target LOG{"qx_corvila_lib::http"};

constexpr std::size_t HEADER_LIMIT = 1024 * 1024;
// An unread body up to this size is read and dropped to keep the connection; a larger
// one closes it.
constexpr std::uint64_t DRAIN_LIMIT = 1024 * 1024;

using Parser = bhttp::request_parser<bhttp::string_body>;

void set_cloexec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// One connection's socket, buffer and parser, shared by the session and the body reader.
struct Connection {
    Connection(tcp::socket s, std::chrono::steady_clock::duration read_timeout)
        : socket(std::move(s)), read_timeout(read_timeout), read_deadline(socket.get_executor()) {
        stop.attach(socket.native_handle());
    }
    tcp::socket socket;
    beast::flat_buffer buffer;
    std::optional<Parser> parser;
    bool expects_continue = false;
    bool continue_sent = false;
    bool body_failed = false; // the stream is out of step: close after the answer
    const std::chrono::steady_clock::duration read_timeout;
    asio::steady_timer read_deadline;
    // The deadline's handler may run beside the session on another thread: it only
    // shuts the descriptor down, and the session sees why its read ended.
    SocketStop stop;
    bool read_timed_out() const { return stop.stopped(); }
};

// Starts the clock on a read: when it runs out first, the read is cancelled and the
// connection ends. Without a read time-out nothing happens.
void arm_read_deadline(const std::shared_ptr<Connection>& c) {
    if (c->read_timeout == std::chrono::steady_clock::duration::zero()) return;
    c->read_deadline.expires_after(c->read_timeout);
    c->read_deadline.async_wait([weak = std::weak_ptr<Connection>(c)](error_code ec) {
        auto c = weak.lock();
        if (!ec && c) c->stop.stop();
    });
}

void disarm_read_deadline(Connection& c) {
    if (c.read_timeout != std::chrono::steady_clock::duration::zero()) c.read_deadline.cancel();
}

class ConnectionBody final : public BodySource {
public:
    explicit ConnectionBody(std::shared_ptr<Connection> c) : c_(std::move(c)) {}

    awaitable<BodyRead> read_all(std::size_t limit) override {
        auto& parser = *c_->parser;
        if (parser.is_done()) co_return BodyRead{BodyRead::Status::ok, std::move(parser.get().body()), {}};
        if (auto length = parser.content_length(); length && *length > limit) {
            c_->body_failed = true;
            co_return BodyRead{BodyRead::Status::too_large, {}, {}};
        }
        if (c_->expects_continue && !c_->continue_sent) {
            c_->continue_sent = true;
            static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
            error_code ec;
            co_await asio::async_write(c_->socket, asio::buffer(CONTINUE.data(), CONTINUE.size()),
                                       asio::redirect_error(use_awaitable, ec));
            if (ec) {
                c_->body_failed = true;
                co_return BodyRead{BodyRead::Status::failed, {}, ec.message()};
            }
        }
        parser.body_limit(limit);
        error_code ec;
        arm_read_deadline(c_);
        co_await bhttp::async_read(c_->socket, c_->buffer, parser, asio::redirect_error(use_awaitable, ec));
        disarm_read_deadline(*c_);
        if (c_->read_timed_out()) ec = asio::error::timed_out;
        if (ec == bhttp::error::body_limit) {
            c_->body_failed = true;
            co_return BodyRead{BodyRead::Status::too_large, {}, {}};
        }
        if (ec) {
            c_->body_failed = true;
            co_return BodyRead{BodyRead::Status::failed, {}, ec.message()};
        }
        co_return BodyRead{BodyRead::Status::ok, std::move(parser.get().body()), {}};
    }

private:
    std::shared_ptr<Connection> c_;
};

Request make_request(const std::shared_ptr<Connection>& c) {
    const auto& head = c->parser->get();
    Request request;
    request.method = std::string(sv(head.method_string()));
    request.target = std::string(sv(head.target()));
    request.version = head.version();
    for (const auto& field : head)
        request.headers.emplace_back(sv(field.name_string()), sv(field.value()));
    auto expect = head[bhttp::field::expect];
    c->expects_continue = head.version() >= 11 && iequals(sv(expect), "100-continue");
    request.body = std::make_shared<ConnectionBody>(c);
    return request;
}

// The head of `response`, with the framing the body needs.
bhttp::response<bhttp::empty_body> make_head(const Response& response, unsigned version, bool keep_alive) {
    bhttp::response<bhttp::empty_body> head;
    head.version(version);
    head.result(response.status);
    head.reason(reason_phrase(response.status));
    for (const auto& [name, value] : response.headers)
        head.insert(boost::string_view(name.data(), name.size()), boost::string_view(value.data(), value.size()));
    if (auto* text = std::get_if<std::string>(&response.body)) {
        head.content_length(text->size());
    } else if (auto* file = std::get_if<FileRange>(&response.body)) {
        head.content_length(file->length);
    } else if (version >= 11) {
        head.chunked(true);
    } else {
        keep_alive = false; // an HTTP/1.0 stream ends where the connection does
    }
    // 1xx, 204 and 304 carry no body and no framing of one.
    if (response.status < 200 || response.status == 204 || response.status == 304)
        head.erase(bhttp::field::content_length);
    head.keep_alive(keep_alive);
    return head;
}

awaitable<void> write_head(tcp::socket& socket, bhttp::response<bhttp::empty_body>& head, error_code& ec) {
    bhttp::response_serializer<bhttp::empty_body> serializer(head);
    co_await bhttp::async_write_header(socket, serializer, asio::redirect_error(use_awaitable, ec));
}

// Whether the whole range is in the page cache (cachestat, Linux 6.5+); false when the
// kernel cannot tell, which only costs a trip to the blocking pool.
bool in_page_cache(int fd, std::uint64_t offset, std::uint64_t length) {
#ifndef SYS_cachestat
    constexpr long SYS_cachestat = 451;
#endif
    struct {
        std::uint64_t off, len;
    } range{offset, length};
    struct {
        std::uint64_t nr_cache, nr_dirty, nr_writeback, nr_evicted, nr_recently_evicted;
    } stat{};
    if (::syscall(SYS_cachestat, fd, &range, &stat, 0) != 0) return false;
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = offset / page, last = (offset + length + page - 1) / page;
    return stat.nr_cache >= last - first;
}

// Sends from `fd` until the range is out (0), the socket is full (EAGAIN) or an error.
int send_range(int out, int fd, off_t& offset, off_t end) {
    while (offset < end) {
        ssize_t n = ::sendfile(out, fd, &offset, static_cast<std::size_t>(end - offset));
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return EAGAIN;
        return n < 0 ? errno : EIO; // 0: the file got shorter than its answer said
    }
    return 0;
}

// The file goes out by sendfile, from the page cache to the socket without a copy of
// ours. A range already in the page cache is sent from the io thread; otherwise
// sendfile runs on the blocking pool, since it would wait for the disk. The socket is
// non-blocking either way, so a full socket hands the wait back to the io thread.
awaitable<void> write_file(tcp::socket& socket, const FileRange& range, error_code& ec) {
    socket.native_non_blocking(true, ec);
    const int fd = range.file->fd();
    const int out = socket.native_handle();
    off_t offset = static_cast<off_t>(range.offset);
    const auto end = static_cast<off_t>(range.offset + range.length);
    while (!ec && offset < end) {
        const bool cached =
            in_page_cache(fd, static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(end - offset));
        const int error = cached ? send_range(out, fd, offset, end)
                                 : co_await co_blocking([&] { return send_range(out, fd, offset, end); });
        if (error == EAGAIN)
            co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(use_awaitable, ec));
        else if (error != 0)
            ec.assign(error, boost::system::system_category());
    }
}

awaitable<void> write_chunks(tcp::socket& socket, const ChunkSource& next, bool chunked, error_code& ec) {
    while (!ec) {
        auto piece = co_await next();
        if (!piece) break;
        if (piece->empty()) continue; // an empty chunk would end the body
        if (chunked) {
            char size[32];
            int n = std::snprintf(size, sizeof size, "%zx\r\n", piece->size());
            std::array<asio::const_buffer, 3> parts{asio::buffer(size, static_cast<std::size_t>(n)),
                                                    asio::buffer(*piece), asio::buffer("\r\n", 2)};
            co_await asio::async_write(socket, parts, asio::redirect_error(use_awaitable, ec));
        } else {
            co_await asio::async_write(socket, asio::buffer(*piece), asio::redirect_error(use_awaitable, ec));
        }
    }
    if (!ec && chunked)
        co_await asio::async_write(socket, asio::buffer("0\r\n\r\n", 5), asio::redirect_error(use_awaitable, ec));
}

// Writes the answer; false when the connection cannot go on.
awaitable<bool> write_response(tcp::socket& socket, const Response& response, unsigned version, bool keep_alive,
                               bool head_only) {
    auto head = make_head(response, version, keep_alive);
    const bool goes_on = head.keep_alive();
    const bool has_body = !head_only && response.status >= 200 && response.status != 204 && response.status != 304;
    error_code ec;
    if (auto* text = std::get_if<std::string>(&response.body); text && has_body) {
        // Head and body in one write: the client has its answer in one piece.
        bhttp::response<bhttp::span_body<const char>> whole(std::move(head.base()),
                                                            beast::span<const char>(text->data(), text->size()));
        co_await bhttp::async_write(socket, whole, asio::redirect_error(use_awaitable, ec));
        co_return !ec && goes_on;
    }
    co_await write_head(socket, head, ec);
    if (!ec && has_body) {
        try {
            if (auto* file = std::get_if<FileRange>(&response.body)) {
                co_await write_file(socket, *file, ec);
            } else if (auto* source = std::get_if<ChunkSource>(&response.body)) {
                co_await write_chunks(socket, *source, head.chunked(), ec);
            }
        } catch (const std::exception& e) {
            // The status is out already: all that is left is to end the connection.
            LOG.error("response body failed: {}", e.what());
            co_return false;
        }
    }
    co_return !ec && goes_on;
}

// Reads and drops what is left of a body nobody read, when that is cheap.
awaitable<bool> drain_body(const std::shared_ptr<Connection>& c) {
    auto& parser = *c->parser;
    if (parser.is_done()) co_return true;
    if (c->body_failed || (c->expects_continue && !c->continue_sent)) co_return false;
    auto length = parser.content_length();
    if (!length || *length > DRAIN_LIMIT) co_return false;
    parser.body_limit(DRAIN_LIMIT);
    error_code ec;
    arm_read_deadline(c);
    co_await bhttp::async_read(c->socket, c->buffer, parser, asio::redirect_error(use_awaitable, ec));
    disarm_read_deadline(*c);
    co_return !ec && !c->read_timed_out();
}

awaitable<Response> run_handler(const Handler& handler, Request& request) {
    try {
        co_return co_await handler(request);
    } catch (const std::exception& e) {
        co_return Response::text(500, e.what());
    }
}

awaitable<void> session(tcp::socket socket, Handler handler, ServeOptions options) {
    auto c = std::make_shared<Connection>(std::move(socket), options.read_timeout);
    error_code remote_ec;
    const auto remote = c->socket.remote_endpoint(remote_ec);
    const std::string remote_address = remote_ec ? std::string() : remote.address().to_string();
    for (;;) {
        c->parser.emplace();
        c->parser->header_limit(HEADER_LIMIT);
        // The limit lives in the body readers; this one only must never bite first.
        c->parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        c->expects_continue = c->continue_sent = c->body_failed = false;

        error_code ec;
        arm_read_deadline(c);
        co_await bhttp::async_read_header(c->socket, c->buffer, *c->parser, asio::redirect_error(use_awaitable, ec));
        disarm_read_deadline(*c);
        if (c->read_timed_out()) break;
        if (ec == bhttp::error::header_limit) {
            co_await write_response(c->socket, Response::empty(431), 11, false, false);
            break;
        }
        if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset) break;
        if (ec) {
            if (c->buffer.size() > 0 || c->parser->got_some())
                co_await write_response(c->socket, Response::text(400, ec.message()), 11, false, false);
            break;
        }

        Request request = make_request(c);
        request.remote_address = remote_address;
        const bool keep_alive = c->parser->get().keep_alive();
        Response response = co_await run_handler(handler, request);
        const bool head_only = request.method == "HEAD";
        if (!co_await write_response(c->socket, response, request.version, keep_alive, head_only)) break;
        if (!co_await drain_body(c)) break;
    }
    disarm_read_deadline(*c);
    c->stop.detach();
    error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_send, ignored);
    c->socket.close(ignored);
}

// accept4 with SOCK_CLOEXEC: setting the flag after accept leaves a window in which a
// process spawned by another thread inherits the socket.
awaitable<tcp::socket> accept_cloexec(tcp::acceptor& acceptor, error_code& ec) {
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

namespace {

tcp::acceptor bind_reusable(const asio::any_io_executor& executor, const tcp::endpoint& endpoint) {
    tcp::acceptor acceptor(executor);
    acceptor.open(endpoint.protocol());
    set_cloexec(acceptor.native_handle());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    acceptor.non_blocking(true);
    return acceptor;
}

} // namespace

tcp::acceptor bind_loopback(const asio::any_io_executor& executor, std::uint16_t port) {
    return bind_reusable(executor, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
}

tcp::acceptor bind_any_v4(const asio::any_io_executor& executor, std::uint16_t port) {
    return bind_reusable(executor, tcp::endpoint(asio::ip::address_v4::any(), port));
}

awaitable<void> serve(tcp::acceptor acceptor, Handler handler) {
    auto never = std::make_shared<SocketStop>();
    co_await serve(std::move(acceptor), std::move(handler), ServeOptions{}, std::move(never));
}

awaitable<void> serve(tcp::acceptor acceptor, Handler handler, ServeOptions options, std::shared_ptr<SocketStop> stop) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer backoff(executor);
    if (stop->attach(acceptor.native_handle())) {
        for (;;) {
            error_code ec;
            tcp::socket socket = co_await accept_cloexec(acceptor, ec);
            if (stop->stopped()) break;
            if (ec) {
                LOG.warn("couldn't accept a connection: {}", ec.message());
                backoff.expires_after(std::chrono::seconds(1));
                co_await backoff.async_wait(asio::redirect_error(use_awaitable, ec));
                continue;
            }
            socket.set_option(tcp::no_delay(true), ec);
            spawn_detached(executor, session(std::move(socket), handler, options), "http connection");
        }
    }
    stop->detach();
    error_code ignored;
    acceptor.close(ignored);
}

} // namespace corvila::http
