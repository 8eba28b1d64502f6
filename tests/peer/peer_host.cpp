// The back end without a window, for tests that run installations in network
// namespaces. Keeps the product's peer ports unless told otherwise, records window
// events, and prints "data <its data folder>", then "listening <port> <guest token>" once
// it serves; it runs until SIGTERM or SIGINT.
//
//   corvila_peer_host [--discovery-port N] [--pairing-port N] [--search-target IP:PORT]
#include "app/backend.hpp"
#include "support/backend_fixture.hpp"
#include "support/termination.hpp"

#include <boost/asio/ip/udp.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace corvila;

int main(int argc, char** argv) {
    peer::PeerOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--discovery-port") {
            options.discovery_port = static_cast<std::uint16_t>(std::atoi(value.c_str()));
        } else if (flag == "--pairing-port") {
            options.pairing_port = static_cast<std::uint16_t>(std::atoi(value.c_str()));
        } else if (flag == "--search-target") {
            const auto colon = value.rfind(':');
            options.search_target = {asio::ip::make_address_v4(value.substr(0, colon)),
                                     static_cast<std::uint16_t>(std::atoi(value.substr(colon + 1).c_str()))};
        } else {
            std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    const test::Termination termination;
    test::BackendFixture backend([&](BackendConfig& config) { config.peer = options; });
    std::printf("data %s\n", backend.data_dir().c_str());
    std::printf("listening %u %s\n", backend.port(), backend.guest_token().c_str());
    std::fflush(stdout);
    termination.wait();
}
