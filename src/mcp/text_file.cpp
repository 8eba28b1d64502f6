#include "mcp/text_file.hpp"

#include "error/app_error.hpp"
#include "fs/sys_path.hpp"
#include "runtime/spread.hpp"
#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <span>
#include <vector>

namespace corvila::mcp {

namespace {

// A big file is read in parts of about this length on up to eight threads side by side:
// copying megabytes out of the page cache is what the answer waits for, and more threads
// copy them sooner. Each takes the next part left, so one woken late takes fewer: waking
// a thread can take a good part of a millisecond, and small parts keep the last one
// from finishing long after the others.
constexpr std::uint64_t PART = 256 * 1024;
constexpr unsigned MAX_THREADS = 8;
// Below this, one thread has read the file before others would have helped.
constexpr std::uint64_t IN_PARTS_FROM = 2 * 1024 * 1024;
// A part begins past at most this many bytes that continue a sequence; a longer run of
// them (no text anyway) stays in the part before.
constexpr std::size_t SYNC_REACH = 16;

// Reads [from, to) of a regular file into `scan`; short when the file got shorter.
void read_range(int fd, std::uint64_t from, std::uint64_t to, TextScan& scan) {
    while (from < to) {
        const std::span<char> room = scan.room();
        const ssize_t n =
            ::pread(fd, room.data(), std::min<std::uint64_t>(room.size(), to - from), static_cast<off_t>(from));
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw AppError::from_errno(errno);
        }
        scan.add(static_cast<std::size_t>(n));
        from += static_cast<std::uint64_t>(n);
    }
}

// The first byte at or after `at` that no sequence continues (below 0x80 or a lead
// byte); nothing when none is near or the file ends first.
std::optional<std::uint64_t> sequence_start(int fd, std::uint64_t at) {
    std::array<unsigned char, SYNC_REACH> bytes;
    ssize_t n;
    while ((n = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(at))) < 0 && errno == EINTR) {}
    if (n < 0) throw AppError::from_errno(errno);
    for (ssize_t i = 0; i < n; ++i)
        if ((bytes[static_cast<std::size_t>(i)] & 0xC0) != 0x80) return at + static_cast<std::uint64_t>(i);
    return std::nullopt;
}

// Where part `i` of `parts` begins: on the first byte near its share of `length` that no
// sequence continues; none when no such byte is near, and the part before then reads on
// through this one. Shares lie a part apart and a start lies within SYNC_REACH of its
// share's, so the starts found always rise.
std::optional<std::uint64_t> part_start(int fd, std::uint64_t length, std::uint64_t parts, std::uint64_t i) {
    if (i == 0) return 0;
    if (i == parts) return length;
    return sequence_start(fd, length * i / parts);
}

// The first `length` bytes of a regular file, in parts scanned side by side. Each part
// finds its own bounds, so the caller wakes its helpers before any read.
ScannedText scan_in_parts(int fd, std::uint64_t length, std::size_t head_bytes) {
    const std::uint64_t parts = length / PART;
    std::vector<ScannedText> scanned(parts); // a part with no start of its own stays empty
    spread_chunks(std::min(MAX_THREADS, core_count()), parts, 1, [&](std::size_t i, std::size_t) {
        const std::optional<std::uint64_t> from = part_start(fd, length, parts, i);
        if (!from) return;
        std::optional<std::uint64_t> to;
        for (std::uint64_t next = i + 1; !(to = part_start(fd, length, parts, next)); ++next) {}
        TextScan scan(1, i == 0 ? head_bytes : 0, i == 0);
        read_range(fd, *from, *to, scan);
        scanned[i] = scan.finish();
    });
    return join_parts(std::move(scanned));
}

// Reads to the end or the limit, whatever the file is (a FIFO ends its text at once when
// nothing is written yet). Even once the scan has seen a binary file: a read error
// still comes before the refusal.
ScannedText scan_in_order(int fd, std::uint64_t start_line, std::size_t head_bytes) {
    TextScan scan(start_line, head_bytes);
    for (std::size_t filled = 0; filled < TEXT_READ_LIMIT;) {
        const std::span<char> room = scan.room();
        const ssize_t n = ::read(fd, room.data(), std::min(room.size(), TEXT_READ_LIMIT - filled));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break; // a FIFO with a writer that has written nothing yet
            throw AppError::from_errno(errno);
        }
        scan.add(static_cast<std::size_t>(n));
        filled += static_cast<std::size_t>(n);
    }
    return scan.finish();
}

} // namespace

TextFile read_text_blocking(const std::string& path, std::uint64_t start_line, std::size_t head_bytes) {
    const auto sys = fs::SysPath::try_make(path);
    // Non-blocking, so that opening a FIFO without a writer returns at once; regular
    // files ignore the flag.
    util::UniqueFd fd(sys ? ::open(sys->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1);
    if (!fd) throw AppError::not_found("nothing at " + path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw AppError::from_errno(errno);
    if (S_ISDIR(st.st_mode)) throw AppError::bad_request(path + " is a folder - use list_directory");

    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t length = std::min<std::uint64_t>(size, TEXT_READ_LIMIT);
    // In parts only from the first line (a later start line is found by counting in order)
    // and with a head well inside the first part.
    const bool in_parts = S_ISREG(st.st_mode) && start_line <= 1 && length >= IN_PARTS_FROM && head_bytes <= PART / 2;
    return TextFile{size, in_parts ? scan_in_parts(fd.get(), length, head_bytes)
                                   : scan_in_order(fd.get(), start_line, head_bytes)};
}

} // namespace corvila::mcp
