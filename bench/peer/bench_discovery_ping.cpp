// A discovery ping to its answer on loopback, against the responder, beside the same
// exchange between two python3 sockets (udp_pair.py) in the same run.
#include "peer/responder.hpp"
#include "peer/wire.hpp"
#include "runtime/runtime.hpp"
#include "runtime/socket_stop.hpp"

#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace corvila;

namespace {

constexpr int COUNT = 1000;

struct Figures {
    double median_us, p99_us;
};

// Measures one ping at a time, so the times are round trips and not throughput. The responder runs
// on the runtime's threads while this thread acts as the client with blocking calls.
Figures responder_figures() {
    Runtime runtime(2);
    asio::io_context client_io;
    // Port 0 lets the system pick a free port. The socket is closed again so that the responder
    // can bind that number.
    asio::ip::udp::socket probe(client_io, {asio::ip::address_v4::loopback(), 0});
    const auto port = probe.local_endpoint().port();
    probe.close();
    auto stop = std::make_shared<SocketStop>();
    spawn_detached(runtime.executor(),
                   peer::run_discovery_responder(stop, port, {"5b0e3f4c-9a39-4a36-9a52-0c1c8e1f7a10", "Mac"}, 48902),
                   "responder");
    asio::ip::udp::socket client(client_io, {asio::ip::address_v4::loopback(), 0});
    const asio::ip::udp::endpoint target(asio::ip::address_v4::loopback(), port);
    const std::string ping = peer::ping_datagram("5b0e3f4c-9a39-4a36-9a52-0c1c8e1f7a10");
    std::array<char, peer::DATAGRAM_LIMIT> buffer;
    // Until the responder is bound.
    client.non_blocking(true);
    // The responder starts on another thread, and a datagram sent before it is bound is lost. So a
    // ping goes out about every 20 ms until one is answered; the socket must not block here, or a
    // lost ping would wait for ever.
    for (;;) {
        client.send_to(asio::buffer(ping), target);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        boost::system::error_code ec;
        client.receive(asio::buffer(buffer), 0, ec);
        if (!ec) break;
    }
    // Back to blocking, so that each timed receive waits for its answer.
    client.non_blocking(false);
    std::vector<double> times;
    for (int i = 0; i < COUNT; ++i) {
        const auto start = std::chrono::steady_clock::now();
        client.send_to(asio::buffer(ping), target);
        client.receive(asio::buffer(buffer));
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    stop->stop();
    std::sort(times.begin(), times.end());
    // With 1000 sorted times these are index 500 and index 989, the 990th smallest.
    return {times[times.size() / 2], times[times.size() * 99 / 100 - 1]};
}

// Runs the script as a child that prints its median and p99. If it cannot be started or prints
// anything but two numbers first, both figures are 0.
Figures python_figures() {
    const std::string command = "python3 " CORVILA_SOURCE_DIR "/bench/peer/udp_pair.py " + std::to_string(COUNT);
    Figures f{0, 0};
    if (FILE* out = ::popen(command.c_str(), "r")) {
        if (std::fscanf(out, "%lf %lf", &f.median_us, &f.p99_us) != 2) f = {0, 0};
        ::pclose(out);
    }
    return f;
}

} // namespace

// The two sides run one after the other, so neither takes processor time from the other.
int main() {
    const auto ours = responder_figures();
    const auto baseline = python_figures();
    std::printf("discovery ping -> reply on loopback, %d pings (microseconds)\n", COUNT);
    std::printf("  responder        median %8.1f   p99 %8.1f\n", ours.median_us, ours.p99_us);
    std::printf("  python3 sockets  median %8.1f   p99 %8.1f\n", baseline.median_us, baseline.p99_us);
    // A median of 0 marks a missing baseline, for which no ratio is printed.
    if (baseline.median_us > 0)
        std::printf("  ratio            median %8.2f   p99 %8.2f\n", ours.median_us / baseline.median_us,
                    ours.p99_us / baseline.p99_us);
}
