/*
 * Writes a reply and its newline under one lock, so that lines from concurrent tasks don't mix. A
 * lasting write error ends the call silently.
 */
#include "mcp/reply_writer.hpp"

#include <cerrno>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace corvila::mcp {

void ReplyWriter::write_line(std::string_view reply) const {
    std::string line;
    line.reserve(reply.size() + 1);
    line.append(reply);
    line += '\n';
    // Unbuffered: one write (repeated only for a partial one) is the flush.
    std::lock_guard lock(mutex_);
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n > 0) {
            // After a partial write, only the unsent tail is tried again.
            rest.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // A full non-blocking descriptor is waited for without a time limit, still holding the
            // lock.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
        } else {
            return;
        }
    }
}

} // namespace corvila::mcp
