#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvila::test {

struct RawResponse {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
    std::string body;

    // The first header of that (lower-case) name.
    std::optional<std::string> header(const std::string& name) const;
    // Every header of that name, in order.
    std::vector<std::string> headers_named(const std::string& name) const;
};

// A client that writes exactly the bytes it is given, for requests no library would
// send. One connection; answers are read one after another.
class RawConnection {
public:
    explicit RawConnection(unsigned short port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send(const std::string& bytes);
    // The next answer; `head` when it answers a HEAD request (no body follows).
    // nullopt when the connection closed first or nothing came in time.
    std::optional<RawResponse> read_response(bool head = false,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the server closed the connection (reads end) within `timeout`.
    bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    bool fill(std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    std::string buffer_;
};

// Sends one request on a new connection and reads its answer.
std::optional<RawResponse> raw_request(unsigned short port, const std::string& bytes, bool head = false,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// "GET /x HTTP/1.1\r\nhost: 127.0.0.1:<port>\r\n" + extra + "\r\n" + body.
std::string request_text(const std::string& method, const std::string& target, unsigned short port,
                         const std::string& extra_headers = {}, const std::string& body = {});

} // namespace corvila::test
