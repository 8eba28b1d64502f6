/*
 * Collects what a descriptor still yields into one string, a buffer of 64 KiB at a time, until a
 * read returns 0, which marks the end.
 */
#include "fs/ops/read_all.hpp"

#include "error/app_error.hpp"

#include <unistd.h>

#include <cerrno>

namespace corvila::fs {

std::string read_all(int fd) {
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw AppError::from_errno(errno);
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace corvila::fs
