#pragma once
// Relaying one line of the bridge's input to the app and its answer back.
#include "http/client.hpp"
#include "mcp/reply_writer.hpp"
#include "runtime/asio.hpp"

#include <string>

namespace corvila::mcp {

// Fixed at start and shared read-only by every forwarding task.
struct BridgeSettings {
    BridgeSettings(std::string endpoint_, std::string authorization_, int output_fd)
        : endpoint(std::move(endpoint_)), authorization(std::move(authorization_)),
          client(http::HttpClientOptions{.max_redirects = 0}), output(output_fd) {}

    std::string endpoint;
    std::string authorization; // the whole "authorization" header value, possibly empty
    http::HttpClient client;   // hands 3xx answers back: a redirect is an error answer
    ReplyWriter output;
};

// POSTs `line` unchanged to the endpoint and writes the reply, if there is one: the
// trimmed 2xx body, or a JSON-RPC error for a failure or an HTTP error. Never throws.
awaitable<void> forward_bridge_request(std::string line, const BridgeSettings& settings);

} // namespace corvila::mcp
