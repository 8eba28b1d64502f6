#pragma once
// The assistant clients that one click connects to the MCP endpoint: Claude Code over
// HTTP, and the Claude app through the stdio bridge. Each keeps a JSON configuration
// file in the home folder (HOME, else USERPROFILE), where we own the "corvila" server
// entry and a personal token made for that client.
#include "db/pool.hpp"
#include "runtime/asio.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvila::mcp {

struct ClientStatus {
    std::string id;
    std::string name;
    std::string config_path;
    bool detected = false;              // the client seems installed
    bool configured = false;            // the file holds our entry
    bool outdated = false;              // the Claude app's entry runs another executable
    std::optional<std::string> error{}; // reading the file failed: why, as one line
    std::string preview;                // the entry that saving would write, token left out
    std::string after_saving;
};

struct SetupResponse {
    std::string config_path;
    std::optional<std::string> backup_path; // the copy this request made of the old file
};

// Both clients, Claude Code first. A file that cannot be read shows in its `error`.
awaitable<std::vector<ClientStatus>> list_clients();

// Writes the entry with a new token of `user_id`'s, then deletes the client's earlier
// tokens. NotFound "unknown client: {}"; a file that cannot be read or written ends it
// with the file and the tokens as they were.
awaitable<SetupResponse> connect_client(db::Pool& pool, std::string user_id, std::string client_id);

// Removes the entry (writing only when there was one), then the client's tokens.
awaitable<SetupResponse> disconnect_client(db::Pool& pool, std::string user_id, std::string client_id);

} // namespace corvila::mcp
