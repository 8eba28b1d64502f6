// The back end without a window, for clients driven from outside the test binary: it
// serves the local API on a free port over the folders below the given root, prints the
// port as one line, and runs until SIGTERM or SIGINT. Like the product's entry, it runs the
// bridge instead when its first argument is "mcp-bridge".
#include "app/process.hpp"
#include "mcp/bridge_mode.hpp"
#include "support/backend_fixture.hpp"
#include "support/termination.hpp"

#include <cstdio>
#include <iostream>
#include <string_view>

using namespace corvila;

int main(int argc, char** argv) {
    prepare_process();
    if (argc > 1 && std::string_view(argv[1]) == "mcp-bridge") return mcp::run_bridge_mode(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: corvila_mcp_test_host <root folder> | mcp-bridge [endpoint]\n";
        return 2;
    }
    const test::Termination termination;
    test::BackendFixture backend(std::nullopt, argv[1]);
    std::printf("%u\n", static_cast<unsigned>(backend.port()));
    std::fflush(stdout);
    termination.wait();
}
