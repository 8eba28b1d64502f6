#pragma once
// Runs the bridge in this process over pipes, as the assistant app would drive it.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace corvila::test {

struct BridgeRun {
    std::string output{};                 // everything written, byte for byte
    std::chrono::milliseconds duration{}; // until run_bridge returned
    bool finished = false;                // returned within the harness's time limit

    std::vector<std::string> lines() const; // output cut at "\n"
};

// `feed` writes the input to the given descriptor; it is closed afterwards (end of input).
BridgeRun run_bridge_with(const std::string& endpoint, const std::function<void(int)>& feed);
BridgeRun run_bridge_with(const std::string& endpoint, const std::string& input);

// Writes all of `bytes` to `fd`.
void write_all(int fd, const std::string& bytes);

// Sets or (with nullptr) removes CORVILA_AUTH for one scope.
class ScopedAuth {
public:
    explicit ScopedAuth(const char* value);
    ~ScopedAuth();
    ScopedAuth(const ScopedAuth&) = delete;
    ScopedAuth& operator=(const ScopedAuth&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

} // namespace corvila::test
