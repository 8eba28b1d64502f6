#pragma once
// What the window tools share: sending an event to the app's window, and the `view`
// argument.
#include "mcp/tool_args.hpp"

#include <optional>
#include <string>

namespace corvila {
struct AppState;
}

namespace corvila::mcp {

// Sends the event, then brings the window to the front without waiting. Internal "the
// Corvila window isn't available" without a handle, Internal "couldn't reach the
// Corvila window: {shell's text}" when the shell refuses the event.
void emit_to_window(AppState& state, const std::string& name, const std::string& payload);

// "view": none when absent, not a string or blank; one of table, thumbnail, preview,
// gallery (exactly); BadRequest "unknown view …" for any other text.
std::optional<std::string> parse_view(const ToolArgs& args);

} // namespace corvila::mcp
