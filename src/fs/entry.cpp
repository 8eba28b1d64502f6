/*
 * Reads file metadata with statx and turns it into listing records. Lookups by path and by open
 * folder share one call, and the time helpers yield nothing for a field the file system did not
 * supply, which leaves that date unset in the record.
 */
#include "fs/entry.hpp"

#include "fs/names.hpp"
#include "util/utf8.hpp"

#include <fcntl.h>

namespace corvila::fs {

bool stat_at(int dirfd, const char* name, bool follow, struct statx& out, unsigned mask) {
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_STATX_SYNC_AS_STAT;
    return ::statx(dirfd, name, flags, mask, &out) == 0;
}

bool stat_path(const SysPath& path, bool follow, struct statx& out) {
    return stat_at(AT_FDCWD, path.c_str(), follow, out);
}

std::optional<FileTime> modified_time(const struct statx& st) {
    // statx can succeed without filling every requested field; only the returned mask tells
    // whether this one is valid.
    if (!(st.stx_mask & STATX_MTIME)) return std::nullopt;
    return FileTime{st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
}

std::optional<FileTime> birth_time(const struct statx& st) {
    if (!(st.stx_mask & STATX_BTIME)) return std::nullopt;
    return FileTime{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
}

FsEntry fs_entry_from_statx(std::string_view folder, std::string_view name, const struct statx& st) {
    FsEntry entry;
    entry.name = util::lossy_utf8(name);
    entry.path = util::lossy_utf8(join(folder, name));
    entry.is_dir = is_dir(st);
    // A folder's own size measures its directory data, not its contents, so it is reported as 0.
    entry.size = entry.is_dir ? 0 : st.stx_size;
    entry.created_at = format_system_time(birth_time(st));
    entry.modified_at = format_system_time(modified_time(st));
    return entry;
}

std::optional<FsEntry> fs_entry_from_dir_entry(int dirfd, std::string_view folder, const char* name) {
    struct statx st;
    if (!stat_at(dirfd, name, false, st)) return std::nullopt;
    return fs_entry_from_statx(folder, name, st);
}

} // namespace corvila::fs
