#pragma once
// A small blocking HTTP client over libcurl. `request` blocks for the whole transfer:
// call it from the blocking pool (co_blocking, or `request_async`), never on an io thread.
#include "http/headers.hpp"
#include "runtime/asio.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvila::http {

struct HttpClientOptions {
    // Unset: libcurl's default (300 s) for connecting, no limit for the whole transfer.
    std::optional<std::chrono::milliseconds> connect_timeout{};
    std::optional<std::chrono::milliseconds> timeout{};
    // Follows up to this many redirects; 0 hands 3xx answers to the caller.
    long max_redirects = 10;
    // Gives up when slower than `low_speed_limit` bytes/s for `low_speed_time`; 0: never.
    long low_speed_limit = 0;
    std::chrono::seconds low_speed_time{0};
};

struct HttpResponse {
    int status = 0;
    Headers headers; // of the final answer when redirects were followed
    std::string body;

    // The first header of that (lower-case) name.
    std::optional<std::string_view> header(std::string_view name) const;
};

class HttpClientError : public std::runtime_error {
public:
    enum class Kind {
        Connect, // nothing was sent: name resolution, TCP connect, TLS handshake, or a time-out there
        Other,   // bad URL or header, protocol error, time-out after connecting, ...
    };

    HttpClientError(Kind kind, int curl_code, const std::string& description,
                    std::optional<int> answered_status = std::nullopt)
        : std::runtime_error(description), kind_(kind), curl_code_(curl_code), answered_status_(answered_status) {}

    Kind kind() const { return kind_; }
    bool is_connect() const { return kind_ == Kind::Connect; }
    int curl_code() const { return curl_code_; } // CURLE_OK when libcurl never ran
    // Set when an answer's status line arrived and the transfer failed afterwards,
    // while reading the rest of the head or the body.
    std::optional<int> answered_status() const { return answered_status_; }

private:
    Kind kind_;
    int curl_code_;
    std::optional<int> answered_status_;
};

// Holds only its options and makes one libcurl handle per request, so one client can
// be shared by any number of threads.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});

    const HttpClientOptions& options() const { return options_; }

    // Any status is an answer; only a transfer that failed throws HttpClientError.
    // `body` is sent when it is not empty, or always for POST.
    HttpResponse request(std::string_view method, const std::string& url, const Headers& headers,
                         std::string_view body = {}) const;

    // Receives the final answer's body piece by piece as it arrives; the answer given has
    // its status and headers set. Returning false stops the transfer (HttpClientError).
    using BodySink = std::function<bool(const HttpResponse& head, std::string_view piece)>;
    // Like `request`, with the body handed to `sink` instead of kept (the answer's body
    // stays empty).
    HttpResponse request_streamed(std::string_view method, const std::string& url, const Headers& headers,
                                  const BodySink& sink) const;

    // One request with every part under the caller's control: a body streamed from a
    // reader, a time-out of its own, and the answer's head announced once complete.
    struct Exchange {
        std::string_view method = "GET";
        std::string url;
        Headers headers;
        std::string_view body; // sent as it is when `read_body` is unset
        // Fills the buffer with the next bytes of a body of `body_size` bytes and gives
        // how many; 0 before the end, or a throw, fails the transfer.
        std::function<std::size_t(char* buffer, std::size_t size)> read_body;
        std::uint64_t body_size = 0;
        // Replaces the client's time-out for the whole transfer; 0 ms: none.
        std::optional<std::chrono::milliseconds> timeout;
        // Called once the final answer's status line and header fields are all in,
        // before any of its body; returning false stops the transfer (HttpClientError).
        std::function<bool(const HttpResponse& head)> on_head;
        // Receives the body instead of keeping it in the answer, when set.
        BodySink on_body;
        // libcurl's receive buffer in bytes, when set: big bodies arrive in fewer, larger pieces.
        std::optional<long> receive_buffer;
        // Asked about once a second and between pieces: true stops the transfer
        // (HttpClientError), as when the one the bytes are for has gone.
        std::function<bool()> stop_requested;
    };
    HttpResponse exchange(const Exchange& exchange) const;

    // `request` on the blocking pool, resuming on the caller's executor.
    awaitable<HttpResponse> request_async(std::string method, std::string url, Headers headers,
                                          std::string body = {}) const;

private:
    HttpClientOptions options_;
};

} // namespace corvila::http
