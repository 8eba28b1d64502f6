/*
 * Runs a small HTTP server on real loopback sockets, with one thread accepting and one more per
 * connection, all using blocking calls. Each request is recorded, passed to the handler and
 * answered with what the handler returns, either as a proper response or as raw bytes. Stopping
 * relies on shared state under one mutex: a flag, a condition variable that cuts delays short, and
 * the set of open descriptors that the destructor shuts down to wake blocked threads.
 */
#include "support/http_test_server.hpp"

#include "runtime/asio.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <thread>

namespace corvila::test {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// The parameter is unsigned char because tolower() is undefined for negative values, which a plain
// char can hold.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Children that tests spawn must not keep the server's sockets.
void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

} // namespace

// Names are stored in lower case by serve(), so the argument must be lower case as well. Of
// repeated headers the first is returned.
std::optional<std::string> RecordedRequest::header(std::string_view lower_case_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_case_name) return value;
    }
    return std::nullopt;
}

struct HttpTestServer::Impl {
    Handler handler;
    asio::io_context io; // never run: the sockets are used synchronously
    tcp::acceptor acceptor{io};
    unsigned short port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopped_cv;
    bool stopping = false;
    std::vector<RecordedRequest> requests;
    std::set<int> open_fds;
    std::vector<std::thread> threads;
    std::thread accept_thread;

    void accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket(io);
            acceptor.accept(socket, ec);
            // Taken only after accept() returns, as holding it while blocked would stall the
            // connections and the destructor. Checking the flag and adding the descriptor under
            // one lock leaves no gap: either the destructor finds the socket in open_fds, or this
            // loop sees stopping and drops it.
            std::lock_guard lock(mutex);
            if (stopping) return;
            if (ec) continue;
            set_cloexec(socket.native_handle());
            open_fds.insert(socket.native_handle());
            threads.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }

    // False when the server is stopping.
    bool sleep_for(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        // wait_for() returns the predicate's value, so a stop ends the wait early and gives false,
        // and a full delay gives true.
        return !stopped_cv.wait_for(lock, delay, [&] { return stopping; });
    }

    void serve(tcp::socket socket) {
        // Lives outside the loop because a read may take in bytes of the next request, which the
        // next turn needs.
        beast::flat_buffer buffer;
        for (;;) {
            beast::http::request<beast::http::string_body> request;
            boost::system::error_code ec;
            beast::http::read(socket, buffer, request, ec);
            if (ec) break;

            RecordedRequest record;
            record.method = std::string(request.method_string().data(), request.method_string().size());
            record.target = std::string(request.target().data(), request.target().size());
            for (const auto& field : request)
                record.headers.emplace_back(
                    lower(std::string_view(field.name_string().data(), field.name_string().size())),
                    std::string(field.value().data(), field.value().size()));
            record.body = request.body();
            {
                std::lock_guard lock(mutex);
                // Recorded before the handler runs, so requests that get a late answer or none are
                // listed too.
                requests.push_back(record);
            }
            // Called without the lock and from several connection threads at once, so the handler
            // must do its own locking. It must not throw either, as nothing on this thread catches
            // it.
            CannedAnswer answer = handler ? handler(record) : CannedAnswer{};
            if (answer.delay.count() > 0 && !sleep_for(answer.delay)) break;
            if (answer.raw) {
                asio::write(socket, asio::buffer(*answer.raw), ec);
                for (const auto& [pause, bytes] : answer.raw_later) {
                    if (ec || !sleep_for(pause)) break;
                    asio::write(socket, asio::buffer(bytes), ec);
                }
                // Raw bytes need not form a complete response, so the connection cannot be reused
                // and is closed.
                break;
            }
            beast::http::response<beast::http::string_body> response(static_cast<beast::http::status>(answer.status),
                                                                     request.version());
            // insert() keeps fields of the same name side by side, so an answer can repeat a
            // header.
            for (const auto& [name, value] : answer.headers)
                response.insert(name, value);
            response.body() = answer.body;
            response.keep_alive(request.keep_alive());
            // Sets the length header from the body, so it has to come after the body is assigned.
            response.prepare_payload();
            beast::http::write(socket, response, ec);
            if (ec || !response.keep_alive()) break;
        }
        std::lock_guard lock(mutex);
        // Removed before close(), in the same locked section: the system may reuse a closed
        // number, and the destructor would then shut down a stranger's descriptor.
        open_fds.erase(socket.native_handle());
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
};

HttpTestServer::HttpTestServer(Handler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    set_cloexec(impl_->acceptor.native_handle());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    // Started last, when the handler, the port and the listening socket are ready for
    // accept_loop().
    impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        // shutdown() wakes threads blocked in accept() and read() on these sockets.
        ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
        for (int fd : impl_->open_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    impl_->stopped_cv.notify_all();
    // Joined first, since this thread is the one that appends to threads. The mutex is free by now
    // because serve() needs it to finish.
    impl_->accept_thread.join();
    // No new threads start once stopping is set.
    for (auto& t : impl_->threads)
        t.join();
}

unsigned short HttpTestServer::port() const { return impl_->port; }

std::string HttpTestServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
    // Returns a copy, as connection threads may append while the caller looks through the list.
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t HttpTestServer::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

} // namespace corvila::test
