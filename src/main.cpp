#include "runtime/fatal.hpp"
#include "app/process.hpp"
#include "app/run_app.hpp"
#include "log/log.hpp"
#include "mcp/bridge.hpp"
#include "mcp/local_api.hpp"

#include <string>
#include <string_view>

using namespace corvila;

namespace {

int run_bridge_mode(int argc, char** argv) {
    // Standard output carries the bridge's replies and nothing else.
    log::install_null_logger();
    const std::string endpoint = argc > 2 ? std::string(argv[2]) : mcp::local_api_base_url() + "/mcp";
    try {
        asio::io_context io(1);
        asio::co_spawn(io, mcp::run_bridge(endpoint), [](std::exception_ptr) {});
        io.run();
    } catch (const std::exception& e) {
        fatal("failed to run the bridge runtime", e.what());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    prepare_process();
    if (argc > 1 && std::string_view(argv[1]) == "mcp-bridge") return run_bridge_mode(argc, argv);
    run_app(AppOptions{.port = mcp::LOCAL_API_PORT});
}
