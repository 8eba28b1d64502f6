#include "fs/write/write.hpp"

#include "error/app_error.hpp"
#include "fs/entry.hpp"
#include "fs/names.hpp"
#include "fs/ops/temp_sibling.hpp"
#include "fs/ops/write_all.hpp"
#include "fs/sys_path.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

namespace corvila::fs {

namespace {

struct statx stat_fd(int fd) {
    struct statx st;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, ENTRY_STATX_MASK, &st) != 0)
        throw AppError::from_errno(errno);
    return st;
}

FsEntry written_entry(std::string_view path, const struct statx& st) {
    FsEntry entry;
    entry.name = util::lossy_utf8(last_component(path).value_or(""));
    entry.path = util::lossy_utf8(path);
    entry.is_dir = false;
    entry.size = st.stx_size;
    entry.created_at = format_system_time(birth_time(st));
    entry.modified_at = format_system_time(modified_time(st));
    return entry;
}

// Opened, cut to length 0 and written where it is: new files get 0666 less the umask.
// O_NONBLOCK keeps a FIFO without a reader from holding the thread (ENXIO instead).
struct statx write_in_place(const SysPath& path, std::string_view body) {
    util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw AppError::from_errno(errno);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    write_all(fd.get(), body);
    const struct statx st = stat_fd(fd.get());
    if (const int error = fd.close()) throw AppError::from_errno(error);
    return st;
}

// The folder and name of `path` when its last piece is a plain name, so that a sibling
// can be made next to it; none for "/", "x/", "x/." and "x/..".
std::optional<std::pair<std::string, std::string>> plain_parts(std::string_view path) {
    const auto name = last_component(path);
    const std::size_t slash = path.rfind('/');
    const std::string_view tail = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!name || tail != *name) return std::nullopt;
    const auto folder = parent(path);
    if (!folder) return std::nullopt;
    return std::pair{folder->empty() ? std::string(".") : std::string(*folder), std::string(*name)};
}

// A complete new file renamed over `target`, so a reader or a crash never meets half of
// it. `old` is the file it replaces, whose mode (and owner, for root) it keeps. None when
// the folder does not let us make the sibling: then the caller writes in place.
std::optional<struct statx> write_replacing(const std::string& target, const struct stat* old, std::string_view body) {
    const auto parts = plain_parts(target);
    if (!parts) return std::nullopt;
    const SysPath folder(parts->first);
    util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) throw AppError::from_errno(errno);
    std::unique_ptr<TempSibling> temp;
    try {
        temp = std::make_unique<TempSibling>(dir.get(), parts->second, old ? 0600 : 0666);
    } catch (const AppError& e) {
        if (old && e.kind() == AppError::Kind::Forbidden) return std::nullopt; // a writable file in a locked folder
        throw;
    }
    if (old) {
        if (::geteuid() == 0) (void)::fchown(temp->fd(), old->st_uid, old->st_gid);
        if (::fchmod(temp->fd(), old->st_mode & 07777) != 0) throw AppError::from_errno(errno);
    }
    write_all(temp->fd(), body);
    // The old content stays until the new one is on disk.
    if (old && ::fdatasync(temp->fd()) != 0) throw AppError::from_errno(errno);
    const struct statx st = stat_fd(temp->fd());
    temp->commit();
    return st;
}

struct statx write_overwriting(const SysPath& path, std::string_view body) {
    std::string target = path.bytes();
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link is written at the file it points to; a dangling one in place, which
        // creates its target as opening through it would.
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(target.c_str(), nullptr), &std::free);
        if (!resolved) return write_in_place(path, body);
        target = resolved.get();
    }
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return write_in_place(path, body); // the open gives the system's answer
        if (auto written = write_replacing(target, nullptr, body)) return *written;
        return write_in_place(path, body);
    }
    // Other links to the same file, and special files, must see the new content; a file
    // of another user keeps its owner only when written where it is.
    const bool foreign = ::geteuid() != 0 && st.st_uid != ::geteuid();
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || foreign) return write_in_place(SysPath(target), body);
    if (auto written = write_replacing(target, &st, body)) return *written;
    return write_in_place(SysPath(target), body);
}

} // namespace

std::variant<FsEntry, WriteConflict> write_file(std::string_view path, std::string_view body, bool overwrite) {
    const SysPath sys(path);
    if (overwrite) return written_entry(path, write_overwriting(sys, body));
    // Exclusive: a file that appears meanwhile, or a dangling link, is never written over.
    util::UniqueFd fd(::open(sys.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        if (errno == EEXIST) return WriteConflict{util::lossy_utf8(last_component(path).value_or(""))};
        throw AppError::from_errno(errno);
    }
    write_all(fd.get(), body);
    const struct statx st = stat_fd(fd.get());
    if (const int error = fd.close()) throw AppError::from_errno(error);
    return written_entry(path, st);
}

std::string checked_folder_name(std::string_view name) {
    const std::string_view trimmed = util::trim_unicode_whitespace(name);
    if (trimmed.empty()) throw AppError::bad_request("name is required");
    if (trimmed.find_first_of("/\\") != std::string_view::npos || trimmed == "." || trimmed == "..")
        throw AppError::bad_request("invalid folder name");
    return std::string(trimmed);
}

FsEntry create_folder(std::string_view parent_path, std::string_view name) {
    const std::string target = join(parent_path, name);
    const SysPath sys(target);
    if (::mkdir(sys.c_str(), 0777) != 0) {
        if (errno == EEXIST) throw AppError::conflict("a file or folder with that name already exists");
        throw AppError::from_errno(errno);
    }
    struct statx st;
    if (!stat_path(sys, true, st)) throw AppError::from_errno(errno);
    FsEntry entry;
    entry.name = util::lossy_utf8(name);
    entry.path = util::lossy_utf8(target);
    entry.is_dir = true;
    entry.size = 0;
    entry.created_at = format_system_time(birth_time(st));
    entry.modified_at = format_system_time(modified_time(st));
    return entry;
}

} // namespace corvila::fs
