#pragma once
// The MCP endpoint: one stateless JSON-RPC request per POST, with its own bearer token.
#include "runtime/asio.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvila {
struct AppState;
}

namespace corvila::mcp {

struct McpAnswer {
    enum class Kind {
        reply,         // `body` is a JSON-RPC envelope
        accepted,      // a notification: nothing to answer
        switched_off,  // the connector is off, whatever the token
        no_token,      // no usable bearer token
        invalid_token, // unknown or expired token
    };
    Kind kind = Kind::reply;
    std::string body;
};

// The text after exactly "Bearer " in an Authorization value of visible ASCII, blanks
// and tabs; nothing otherwise.
std::optional<std::string> bearer_token(std::optional<std::string_view> authorization);

// Checks the switch and the token, records the token's use, then answers `body`: parse
// errors, a missing or non-string method and unknown methods as JSON-RPC errors; a
// message without an id is accepted unrun. Database failures throw db::Error.
awaitable<McpAnswer> handle_mcp_request(AppState& state, std::optional<std::string> token, std::string body);

} // namespace corvila::mcp
