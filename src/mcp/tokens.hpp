#pragma once
// Personal access tokens of the MCP endpoint, the connections list and the connector's
// on/off switch. Database failures throw db::Error, which becomes AppError::from_db.
#include "db/pool.hpp"
#include "runtime/asio.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::mcp {

struct CreatedToken {
    std::string id;
    std::string token; // the clear text: shown once, stored nowhere
};

struct ConnectionRow {
    std::string id;
    std::string kind;
    std::string name;
    std::string created_at;
    std::optional<std::string> last_used_at;
};

struct Connections {
    std::string mcp_url;
    std::string bridge_command;
    std::vector<ConnectionRow> connections; // newest first
};

// "cvl_" and 43 characters of base64url: 32 random bytes.
std::string new_token_text();

// SHA-256 of the token's bytes as 64 lower-case hex digits.
std::string hash_token(std::string_view token);

// Stores a new token of `user_id` named `name` (as given) and returns it.
awaitable<CreatedToken> create_personal_token(db::Pool& pool, std::string user_id, std::string name);

// As above after trimming the name; BadRequest "name is required" when nothing is left.
awaitable<CreatedToken> create_named_token(db::Pool& pool, std::string user_id, std::string name);

// The user's tokens with the endpoint's address and the bridge's command.
awaitable<Connections> list_connections(db::Pool& pool, std::string user_id);

// Deletes the user's token `id`; NotFound "connection not found" when the user has none.
awaitable<void> delete_connection(db::Pool& pool, std::string user_id, std::string id);

// The switch; a missing settings row is NotFound "resource not found".
awaitable<bool> connector_enabled(db::Pool& pool);

// Stores the switch and answers the value asked for.
awaitable<bool> set_connector_enabled(db::Pool& pool, bool enabled);

} // namespace corvila::mcp
