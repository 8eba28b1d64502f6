/*
 * Deletes an entry and what lies below it through two functions that call each other:
 * remove_tree_at opens a folder and hands the descriptor to empty_folder, which unlinks the files
 * and calls back for the subfolders. One descriptor stays open per level of depth.
 */
#include "fs/ops/remove_tree.hpp"

#include "error/app_error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace corvila::fs {

namespace {

// Empties the folder open as `fd` (taken over), depth first.
void empty_folder(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Without a DIR nothing else closes fd, and close could overwrite errno, so it is saved
        // first.
        const int error = errno;
        ::close(fd);
        throw AppError::from_errno(error);
    }
    std::vector<std::string> folders;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (::unlinkat(fd, name, 0) == 0) continue;
        if (errno == EISDIR || errno == EPERM) { // Linux answers EISDIR for a folder
            folders.emplace_back(name);
            continue;
        }
        // ENOENT means the entry vanished since it was listed, which is the wanted result.
        if (errno != ENOENT) {
            const int error = errno;
            ::closedir(dir);
            throw AppError::from_errno(error);
        }
    }
    const int read_error = errno;
    try {
        if (read_error) throw AppError::from_errno(read_error);
        // The names wait until the listing is done, and dir is closed after them because it owns
        // fd, which these calls are relative to.
        for (const std::string& name : folders)
            remove_tree_at(fd, name.c_str());
    } catch (...) {
        ::closedir(dir);
        throw;
    }
    ::closedir(dir);
}

} // namespace

void remove_tree_at(int dirfd, const char* name) {
    const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Not a folder (or a link to one): the entry itself goes.
        if (errno == ENOTDIR || errno == ELOOP) {
            if (::unlinkat(dirfd, name, 0) == 0) return;
        }
        throw AppError::from_errno(errno);
    }
    empty_folder(fd);
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0) throw AppError::from_errno(errno);
}

void remove_tree(const SysPath& path) { remove_tree_at(AT_FDCWD, path.c_str()); }

} // namespace corvila::fs
