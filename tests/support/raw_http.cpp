/*
 * Speaks HTTP/1.1 over a plain loopback socket, sending bytes untouched and parsing the answers by
 * hand. Received bytes collect in buffer_, which fill() and closed_by_peer() append to and
 * read_response() cuts answers from, so surplus bytes carry over to the next read. An answer is
 * parsed head first, then its body by length, by chunks or up to the end of the stream. One
 * deadline, fixed on entry to read_response(), covers all the waits for that answer.
 */
#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace corvila::test {

namespace {
std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
} // namespace

std::optional<std::string> RawResponse::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return std::nullopt;
}

std::vector<std::string> RawResponse::headers_named(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : headers)
        if (n == name) values.push_back(v);
    return values;
}

RawConnection::RawConnection(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("connect failed");
}

RawConnection::~RawConnection() { ::close(fd_); }

void RawConnection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the test process. A call may take only part of the bytes, hence the
        // loop.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return; // the server may close early; the read tells
        sent += static_cast<std::size_t>(n);
    }
}

// Waits for one batch of bytes and appends it to buffer_. False means end of stream, an error or
// the deadline, without telling which; less than a whole millisecond left counts as expired.
bool RawConnection::fill(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Looks in slices of at most 50 ms, so the deadline is checked again even on a silent connection.
// Bytes that arrive meanwhile are kept for a later read_response(), and a reset counts as closed
// just like an orderly end.
bool RawConnection::closed_by_peer(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return true;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    return false;
}

std::optional<RawResponse> RawConnection::read_response(bool head, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(deadline)) return std::nullopt;
    RawResponse r;
    std::string head_text = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t line_end = head_text.find("\r\n");
    std::string status_line = head_text.substr(0, line_end);
    // In "HTTP/1.1 200 OK" the version and its space take 9 characters, the status is the 3 after
    // them, and the reason starts at 13.
    r.status = std::stoi(status_line.substr(9, 3));
    r.reason = status_line.size() > 13 ? status_line.substr(13) : "";
    std::size_t pos = line_end == std::string::npos ? head_text.size() : line_end + 2;
    while (pos < head_text.size()) {
        auto next = head_text.find("\r\n", pos);
        if (next == std::string::npos) next = head_text.size();
        auto line = head_text.substr(pos, next - pos);
        auto colon = line.find(':');
        auto value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        r.headers.emplace_back(lower(line.substr(0, colon)), value);
        pos = next + 2;
    }
    // These answers end with their head whatever their headers say, so waiting for a body would
    // stall until the deadline. A 1xx answer is returned on its own; the next call reads the one
    // that follows it.
    if (head || r.status == 204 || r.status == 304 || r.status < 200) return r;
    if (auto length = r.header("content-length")) {
        std::size_t n = std::stoul(*length);
        while (buffer_.size() < n)
            if (!fill(deadline)) return std::nullopt;
        r.body = buffer_.substr(0, n);
        buffer_.erase(0, n);
    } else if (lower(r.header("transfer-encoding").value_or("")) == "chunked") {
        for (;;) {
            std::size_t crlf;
            while ((crlf = buffer_.find("\r\n")) == std::string::npos)
                if (!fill(deadline)) return std::nullopt;
            std::size_t size = std::stoul(buffer_.substr(0, crlf), nullptr, 16);
            // A chunk is its size line, the data and a closing CRLF. For "5\r\nhello\r\n" crlf is
            // 1, so 1 + 2 + 5 + 2 = 10 bytes must be there before the data is cut out and the
            // whole chunk dropped.
            while (buffer_.size() < crlf + 2 + size + 2)
                if (!fill(deadline)) return std::nullopt;
            r.body += buffer_.substr(crlf + 2, size);
            buffer_.erase(0, crlf + 2 + size + 2);
            if (size == 0) break;
        }
    } else {
        // With neither header the body runs to the end of the stream: whatever has arrived when
        // fill() gives up is the body.
        while (fill(deadline)) {}
        r.body = std::move(buffer_);
        buffer_.clear();
    }
    return r;
}

std::optional<RawResponse> raw_request(unsigned short port, const std::string& bytes, bool head,
                                       std::chrono::milliseconds timeout) {
    RawConnection c(port);
    c.send(bytes);
    return c.read_response(head, timeout);
}

std::string request_text(const std::string& method, const std::string& target, unsigned short port,
                         const std::string& extra_headers, const std::string& body) {
    std::string text =
        method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra_headers;
    // POST and PUT announce a length even when it is 0; other methods do so only with a body.
    if (!body.empty() || method == "POST" || method == "PUT")
        text += "content-length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

} // namespace corvila::test
