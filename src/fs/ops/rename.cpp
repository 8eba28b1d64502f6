/*
 * Renames without replacing, in one step by RENAME_NOREPLACE where that works. Only EINVAL leads
 * to the fallback; other errors are final.
 */
#include "fs/ops/rename.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace corvila::fs {

int rename_no_replace(int old_dirfd, const char* old_name, int new_dirfd, const char* new_name) {
    if (::renameat2(old_dirfd, old_name, new_dirfd, new_name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    struct stat st;
    // Links are not followed, so a dangling link at the target also counts as existing.
    if (::fstatat(new_dirfd, new_name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(old_dirfd, old_name, new_dirfd, new_name) == 0 ? 0 : errno;
}

} // namespace corvila::fs
