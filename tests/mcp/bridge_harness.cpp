/*
 * Drives run_bridge over two pipes and collects what it writes. One thread feeds the input and
 * another drains the output, while the calling thread runs the event loop for up to 30 seconds.
 * Both threads are joined before the result is returned, so callers can read it without locking.
 */
#include "bridge_harness.hpp"

#include "mcp/bridge.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace corvila::test {

// "a\nb" yields only "a" and a test failure for the unfinished rest; empty output yields no lines
// and no failure.
std::vector<std::string> BridgeRun::lines() const {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(output.substr(start, end - start));
    }
    if (start != output.size()) ADD_FAILURE() << "output does not end with a line break: " << output;
    return out;
}

// Carries on after partial writes and stops quietly at the first error, such as EPIPE.
void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

BridgeRun run_bridge_with(const std::string& endpoint, const std::function<void(int)>& feed) {
    // As in the product: a reader that went away gives EPIPE, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");

    std::thread feeder([&] {
        feed(in[1]);
        ::close(in[1]);
    });
    BridgeRun run;
    // Must drain while the bridge runs, or a full pipe would block its writes.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
            run.output.append(buffer, static_cast<std::size_t>(n));
    });

    asio::io_context io(1);
    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(io, mcp::run_bridge(endpoint, in[0], out[1]), [&](std::exception_ptr error) {
        // Stays false when the time limit ends the loop first.
        run.finished = true;
        if (error) ADD_FAILURE() << "run_bridge threw";
    });
    io.run_for(std::chrono::seconds(30));
    run.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

    ::close(out[1]);
    // With the write end closed, the reader takes what is left and then sees end of file.
    reader.join();
    feeder.join();
    ::close(in[0]);
    ::close(out[0]);
    return run;
}

BridgeRun run_bridge_with(const std::string& endpoint, const std::string& input) {
    return run_bridge_with(endpoint, [&](int fd) { write_all(fd, input); });
}

ScopedAuth::ScopedAuth(const char* value) {
    // had_ tells an unset variable from an empty one.
    if (const char* old = std::getenv("CORVILA_AUTH")) {
        had_ = true;
        saved_ = old;
    }
    if (value) {
        ::setenv("CORVILA_AUTH", value, 1);
    } else {
        ::unsetenv("CORVILA_AUTH");
    }
}

ScopedAuth::~ScopedAuth() {
    if (had_) {
        ::setenv("CORVILA_AUTH", saved_.c_str(), 1);
    } else {
        ::unsetenv("CORVILA_AUTH");
    }
}

} // namespace corvila::test
