#pragma once
// Bridge mode: the assistant app's stdio MCP transport, relayed to the running app.
#include "runtime/asio.hpp"

#include <string>

namespace corvila::mcp {

// Forwards each non-blank line of standard input as a POST to `endpoint` (used
// unchanged) and writes each reply, or a JSON-RPC error for a failed request, as one
// line on standard output. Returns once input ends or can't be read (invalid UTF-8
// included) and every forwarded request has finished; never fails. Blocking work runs
// on the blocking pool, so a single-threaded io_context is enough.
awaitable<void> run_bridge(std::string endpoint);

// The same over other descriptors, which stay open.
awaitable<void> run_bridge(std::string endpoint, int input_fd, int output_fd);

} // namespace corvila::mcp
