#include "mcp/text_file.hpp"

#include "error/app_error.hpp"
#include "fs/sys_path.hpp"
#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvila::mcp {

TextFile read_text_blocking(const std::string& path, std::uint64_t start_line, std::size_t head_bytes) {
    const auto sys = fs::SysPath::try_make(path);
    // Non-blocking, so that opening a FIFO without a writer returns at once; regular
    // files ignore the flag.
    util::UniqueFd fd(sys ? ::open(sys->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1);
    if (!fd) throw AppError::not_found("nothing at " + path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw AppError::from_errno(errno);
    if (S_ISDIR(st.st_mode)) throw AppError::bad_request(path + " is a folder - use list_directory");

    TextScan scan(start_line, head_bytes);
    // Read to the limit even when the scan has seen a binary file: a read error still
    // comes before the refusal.
    for (std::size_t filled = 0; filled < TEXT_READ_LIMIT;) {
        const std::span<char> room = scan.room();
        const ssize_t n = ::read(fd.get(), room.data(), std::min(room.size(), TEXT_READ_LIMIT - filled));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break; // a FIFO with a writer that has written nothing yet
            throw AppError::from_errno(errno);
        }
        scan.add(static_cast<std::size_t>(n));
        filled += static_cast<std::size_t>(n);
    }
    return TextFile{static_cast<std::uint64_t>(st.st_size), scan.finish()};
}

} // namespace corvila::mcp
