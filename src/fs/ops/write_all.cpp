/*
 * Writes a buffer out completely, dropping from the front of the view what each write took: 10
 * bytes of which 4 are taken leave 6 for the next round.
 */
#include "fs/ops/write_all.hpp"

#include "error/app_error.hpp"

#include <unistd.h>

#include <cerrno>

namespace corvila::fs {

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw AppError::from_errno(errno);
        }
        if (n == 0) throw AppError::internal("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace corvila::fs
