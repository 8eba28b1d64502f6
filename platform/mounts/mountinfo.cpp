/*
 * Turns mountinfo text into records and finds which mount point a path belongs to.
 * `read_mountinfo` loads the whole file and hands it to `parse_mountinfo`, which cuts it into
 * lines; each line is split at spaces, checked, and only then unescaped. `mount_point_of` works on
 * the resulting table alone, comparing strings without touching the file system.
 */
#include "platform/mounts/mountinfo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

namespace corvila::mounts {

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The whole text must be digits: "8x", "-1", an empty text and a value too large for `unsigned`
// all give none.
std::optional<unsigned> read_number(std::string_view text) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || text.empty()) return std::nullopt;
    return value;
}

// Runs of spaces yield no empty fields. The views point into `line`, so they last only as long as
// its text.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t space = line.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        if (end > start) fields.push_back(line.substr(start, end - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return fields;
}

std::optional<MountInfo> parse_line(std::string_view line) {
    const auto fields = split_fields(line);
    // id parent major:minor root mount-point options [optional…] - fstype source super-options
    if (fields.size() < 9) return std::nullopt;
    // Six fixed fields come first, then any number of optional ones. With a single "shared:1" at
    // index 6, the separator is found at 7.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-")
        ++dash;
    // The type and source must follow the separator. This also rejects a line without one, where
    // `dash` has reached `fields.size()`.
    if (dash + 3 > fields.size()) return std::nullopt;

    MountInfo info;
    const auto id = read_number(fields[0]);
    const auto parent = read_number(fields[1]);
    const std::size_t colon = fields[2].find(':');
    if (!id || !parent || colon == std::string_view::npos) return std::nullopt;
    const auto major = read_number(fields[2].substr(0, colon));
    const auto minor = read_number(fields[2].substr(colon + 1));
    if (!major || !minor) return std::nullopt;
    info.mount_id = *id;
    info.parent_id = *parent;
    info.major = *major;
    info.minor = *minor;
    // Decoding waits until after the split, since an escaped space would otherwise cut a path into
    // two fields.
    info.root = unescape_octal(fields[3]);
    info.mount_point = unescape_octal(fields[4]);
    info.options = std::string(fields[5]);
    info.fstype = unescape_octal(fields[dash + 1]);
    info.source = unescape_octal(fields[dash + 2]);
    if (dash + 3 < fields.size()) info.super_options = unescape_octal(fields[dash + 3]);
    return info;
}

} // namespace

std::string unescape_octal(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
            is_octal(field[i + 3])) {
            // For "\040" this is 0 | 4 << 3 | 0 = 32, a space.
            out.push_back(
                static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            // The loop's own increment steps past the fourth character.
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<MountInfo> parse_mountinfo(std::string_view text) {
    std::vector<MountInfo> mounts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline.
        if (end == std::string_view::npos) end = text.size();
        if (auto info = parse_line(text.substr(start, end - start))) mounts.push_back(std::move(*info));
        start = end + 1;
    }
    return mounts;
}

std::optional<std::vector<MountInfo>> read_mountinfo(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[16384];
    for (;;) {
        // Read until end of file, as files under /proc do not report their length in advance.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse_mountinfo(text);
}

namespace {

// True when `point` is `path` or a folder above it.
bool holds(std::string_view point, std::string_view path) {
    // "/" needs its own case: for "/home" the test below would look for a slash at index 1 and
    // find "h".
    if (point == "/") return !path.empty() && path.front() == '/';
    if (!path.starts_with(point)) return false;
    // The next character must be a slash, so "/mnt/a" does not hold "/mnt/ab".
    return path.size() == point.size() || path[point.size()] == '/';
}

} // namespace

std::string mount_point_of(std::string_view path, const std::vector<MountInfo>& table) {
    std::string_view best = "/";
    for (const MountInfo& mount : table)
        if (mount.mount_point.size() >= best.size() && holds(mount.mount_point, path)) best = mount.mount_point;
    return std::string(best);
}

} // namespace corvila::mounts
