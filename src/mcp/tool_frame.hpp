#pragma once
// Running one tool of the catalogue for the token's user, and what every tool shares:
// the acting account and the existence check.
#include "auth/token.hpp"
#include "mcp/tool_args.hpp"
#include "runtime/asio.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvila {
struct AppState;
}
namespace corvila::db {
class Connection;
}

namespace corvila::mcp {

struct ToolResult {
    std::string text;
    bool is_error = false;
};

// Runs the tool named exactly `name` with `arguments` (anything but an object counts as
// no arguments). Success texts are cut at 100000 bytes; failures are worded by
// setup_error_text and keep whatever the tool had already changed. Never throws.
awaitable<ToolResult> call_tool(AppState& state, std::string user_id, std::string name, ToolArgs arguments);

// A tool whose every step is blocking work, run on one pooled connection from start to
// end, so that whoever holds a connection already can run it in the same trip.
using BlockingToolBody = std::string (*)(db::Connection& c, const std::string& user_id, const ToolArgs& args);

// The tool named exactly `name` when it is such a tool; else null.
BlockingToolBody blocking_tool(std::string_view name);

// Runs such a tool on `c` as call_tool runs any tool. Never throws.
ToolResult call_blocking_tool(db::Connection& c, const std::string& user_id, BlockingToolBody body, ToolArgs arguments);

// The acting account, read afresh: Unauthorized "the token's account no longer exists"
// once the user is gone. Tools call it right before each shared operation.
awaitable<auth::Claims> acting_claims(AppState& state, const std::string& user_id);

// The status of `path`, links followed, read on the blocking pool; none when it cannot be
// read (a path holding a NUL, or a failed blocking task, included).
awaitable<std::optional<struct statx>> status_of(const std::string& path);

// acting_claims where only the check matters: the tools' check before each shared
// operation.
awaitable<void> check_account(AppState& state, const std::string& user_id);

// check_account on a connection already held.
void check_account_on(db::Connection& c, const std::string& user_id);

// NotFound "nothing at {path}" unless the path's status can be read (links followed).
awaitable<void> ensure_exists(const std::string& path);

} // namespace corvila::mcp
