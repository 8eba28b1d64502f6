#pragma once
#include "fs/file_time.hpp"
#include "fs/records.hpp"
#include "fs/sys_path.hpp"

#include <sys/stat.h>

#include <optional>
#include <string_view>

namespace corvila::fs {

// The fields of statx that records use.
inline constexpr unsigned ENTRY_STATX_MASK = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

// statx of `name` inside the open folder `dirfd` (AT_FDCWD for paths), links not
// followed unless `follow`; walks that need fewer fields ask for fewer. False with
// errno set on failure.
bool stat_at(int dirfd, const char* name, bool follow, struct statx& out, unsigned mask = ENTRY_STATX_MASK);
// statx of a whole path, links followed unless `follow` is false.
bool stat_path(const SysPath& path, bool follow, struct statx& out);

inline bool is_dir(const struct statx& st) { return S_ISDIR(st.stx_mode); }
std::optional<FileTime> modified_time(const struct statx& st);
// None when the file system keeps no birth time (never the change time instead).
std::optional<FileTime> birth_time(const struct statx& st);

// The record of the entry `name` of the folder `folder` (its path as the caller gave
// it), from its own metadata `st`: a link to a folder is a file whose size is the
// length of its target.
FsEntry fs_entry_from_statx(std::string_view folder, std::string_view name, const struct statx& st);

// The record of the entry `name` of the open folder `dirfd`, whose path as the caller
// gave it is `folder`. None with errno set when its metadata cannot be read.
std::optional<FsEntry> fs_entry_from_dir_entry(int dirfd, std::string_view folder, const char* name);

} // namespace corvila::fs
