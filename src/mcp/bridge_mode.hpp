#pragma once

namespace corvila::mcp {

// The process entry of "<exe> mcp-bridge [endpoint]": runs the bridge on a
// single-threaded runtime, with nothing but replies on standard output, and gives the
// exit status (0).
int run_bridge_mode(int argc, char** argv);

} // namespace corvila::mcp
