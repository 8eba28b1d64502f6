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

namespace {

// Files that report no size (FIFOs, /proc) are read in steps of this.
constexpr std::size_t READ_STEP = 64 * 1024;

} // namespace

TextFileBytes read_text_blocking(const std::string& path) {
    const auto sys = fs::SysPath::try_make(path);
    // Non-blocking, so that opening a FIFO without a writer returns at once; regular
    // files ignore the flag.
    util::UniqueFd fd(sys ? ::open(sys->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1);
    if (!fd) throw AppError::not_found("nothing at " + path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw AppError::from_errno(errno);
    if (S_ISDIR(st.st_mode)) throw AppError::bad_request(path + " is a folder - use list_directory");

    TextFileBytes out;
    out.size = static_cast<std::uint64_t>(st.st_size);
    std::size_t filled = 0;
    out.bytes.resize(std::min<std::uint64_t>(TEXT_READ_LIMIT, std::max<std::uint64_t>(out.size, READ_STEP)));
    while (filled < TEXT_READ_LIMIT) {
        if (filled == out.bytes.size()) out.bytes.resize(std::min(TEXT_READ_LIMIT, filled + READ_STEP));
        const ssize_t n = ::read(fd.get(), out.bytes.data() + filled, out.bytes.size() - filled);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break; // a FIFO with a writer that has written nothing yet
            throw AppError::from_errno(errno);
        }
        filled += static_cast<std::size_t>(n);
    }
    out.bytes.resize(filled);
    return out;
}

} // namespace corvila::mcp
