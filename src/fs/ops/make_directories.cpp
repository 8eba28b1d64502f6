/*
 * Creates a folder and its missing ancestors by trying the deepest one first and recursing upwards
 * only on ENOENT.
 */
#include "fs/ops/make_directories.hpp"

#include "fs/names.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace corvila::fs {

int make_directories(const std::string& path, unsigned mode) {
    // c_str() would end at the NUL and a shorter path would be made.
    if (path.find('\0') != std::string::npos) return EINVAL;
    if (::mkdir(path.c_str(), mode) == 0) return 0;
    int error = errno;
    if (error == ENOENT) {
        const auto up = parent(path);
        if (!up || up->empty()) return ENOENT;
        if (const int e = make_directories(std::string(*up), mode)) return e;
        if (::mkdir(path.c_str(), mode) == 0) return 0;
        error = errno;
    }
    if (error == EEXIST) {
        struct stat st;
        // stat follows links, so a link to a folder counts as one.
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : EEXIST;
    }
    return error;
}

} // namespace corvila::fs
