#pragma once
#include "http/headers.hpp"
#include "runtime/asio.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace corvila::http {

// The body limit of every route that reads a body: 200 MiB.
inline constexpr std::size_t BODY_LIMIT = 209'715'200;

struct BodyRead {
    enum class Status { ok, too_large, failed };
    Status status = Status::ok;
    std::string bytes;
    std::string error; // the transport's text, for Status::failed
};

// The request body, read only when a reader asks for it. Implemented by the server.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Reads the whole body, at most `limit` bytes. Sends "100 Continue" first when the
    // client waits for it, so nothing is sent before a handler decided to read.
    virtual awaitable<BodyRead> read_all(std::size_t limit) = 0;
};

struct Request {
    std::string method; // as sent, case-sensitive
    std::string target; // the raw request target: path, "?" and query
    unsigned version = 11;
    Headers headers;
    std::shared_ptr<BodySource> body;
    // The connection's remote IP address as text ("127.0.0.1"); empty when unknown.
    std::string remote_address;

    // Set by the router: the raw (still escaped) text of each ":name" segment.
    std::vector<std::pair<std::string, std::string>> params;

    std::string_view path() const;  // the target before "?"
    std::string_view query() const; // after "?", without a fragment; empty without "?"
    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
    // The raw text of a path parameter; empty when the route has none of that name.
    std::string_view param(std::string_view name) const;
};

} // namespace corvila::http
