/*
 * Silences logging, then drives the bridge coroutine on this thread until it finishes.
 */
#include "mcp/bridge_mode.hpp"

#include "log/log.hpp"
#include "mcp/bridge.hpp"
#include "mcp/local_api.hpp"
#include "runtime/fatal.hpp"

#include <string>

namespace corvila::mcp {

int run_bridge_mode(int argc, char** argv) {
    // Standard output carries the bridge's replies and nothing else.
    log::install_null_logger();
    const std::string endpoint = argc > 2 ? std::string(argv[2]) : local_mcp_url();
    try {
        asio::io_context io(1);
        // The handler drops the coroutine's exception, so that alone doesn't change the exit
        // status; the catch below covers setting up and running the context.
        asio::co_spawn(io, run_bridge(endpoint), [](std::exception_ptr) {});
        io.run();
    } catch (const std::exception& e) {
        fatal("failed to run the bridge runtime", e.what());
    }
    return 0;
}

} // namespace corvila::mcp
