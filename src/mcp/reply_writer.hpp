#pragma once
#include <mutex>
#include <string_view>

namespace corvila::mcp {

// The bridge's standard output, shared by every forwarding task. Blocking: call it
// from the blocking pool.
class ReplyWriter {
public:
    explicit ReplyWriter(int fd) : fd_(fd) {}

    // Writes `reply` and "\n" as one uninterrupted line; errors are ignored (the
    // client may have gone away, and there is nobody else to tell).
    void write_line(std::string_view reply) const;

private:
    int fd_;
    mutable std::mutex mutex_;
};

} // namespace corvila::mcp
