/*
 * Prepares the process first, then hands over to the stdio bridge for "mcp-bridge" or starts the
 * app.
 */
#include "app/process.hpp"
#include "app/run_app.hpp"
#include "mcp/bridge_mode.hpp"
#include "mcp/local_api.hpp"

#include <string_view>

using namespace corvila;

int main(int argc, char** argv) {
    prepare_process();
    if (argc > 1 && std::string_view(argv[1]) == "mcp-bridge") return mcp::run_bridge_mode(argc, argv);
    run_app(AppOptions{.port = mcp::LOCAL_API_PORT});
}
