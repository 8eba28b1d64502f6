#include "fs/browse/parallel.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace corvila::fs::browse_detail {

int read_dir_names(int fd, DirNames& out) {
    // A big buffer: a folder of 100,000 names is read in a few dozen calls.
    constexpr std::size_t BUFFER = 256 * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(BUFFER);
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer.get(), BUFFER);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            out.offsets.push_back(out.arena.size());
            out.types.push_back(entry->d_type);
            out.arena.append(name, std::strlen(name) + 1);
        }
    }
}

} // namespace corvila::fs::browse_detail
