#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvila::test {

// A child process whose standard output and error go to files, for tests that run the
// real executable.
class Subprocess {
public:
    // `env` replaces the whole environment.
    Subprocess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::filesystem::path& output_dir);
    ~Subprocess(); // kills the child if it still runs
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status (or 128 + signal) once it ended within `timeout`.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    bool running();
    void kill();

    std::string stdout_text() const;
    std::string stderr_text() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path out_, err_;
};

// The current environment, for building a child's.
std::map<std::string, std::string> current_environment();

// A port that was free a moment ago.
unsigned short free_port();

// A loopback port that refuses connections: bound, never listening, and held while this
// lives, so that another test's server running at the same time cannot take it.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    unsigned short port() const { return port_; }

private:
    int fd_;
    unsigned short port_ = 0;
};

// Waits until something accepts connections on 127.0.0.1:`port`.
bool wait_for_port(unsigned short port, std::chrono::milliseconds timeout);

// Polls `predicate` until it holds or `timeout` passes.
template <typename P> bool eventually(P predicate, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        struct timespec ts {
            0, 10'000'000
        };
        nanosleep(&ts, nullptr);
    }
    return true;
}

} // namespace corvila::test
