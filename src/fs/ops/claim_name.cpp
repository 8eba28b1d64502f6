/*
 * Takes a free name in an open folder by creating something under it, so the check and the claim
 * are one system call. A file's claim remembers the device and inode of its placeholder, which
 * drop_placeholder later compares before it unlinks.
 */
#include "fs/ops/claim_name.hpp"

#include "error/app_error.hpp"
#include "fs/rename/unique_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvila::fs {

ClaimedName ClaimedName::claim(int dir, std::string_view name, bool folder) {
    for (unsigned n = 1;; ++n) {
        ClaimedName claimed;
        claimed.name_ = n == 1 ? std::string(name) : numbered_name(name, n);
        if (folder) {
            if (::mkdirat(dir, claimed.name_.c_str(), 0777) == 0) return claimed;
        } else {
            const int fd = ::openat(dir, claimed.name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                struct stat st;
                if (::fstat(fd, &st) == 0) {
                    claimed.placeholder_ = true;
                    claimed.dev_ = st.st_dev;
                    claimed.ino_ = st.st_ino;
                }
                ::close(fd);
                return claimed;
            }
        }
        // Only a taken name leads to the next number; a missing folder or a full disk would fail
        // for every number and loop forever.
        if (errno != EEXIST) throw AppError::from_errno(errno);
    }
}

void ClaimedName::drop_placeholder(int dir) const {
    if (!placeholder_) return;
    struct stat st;
    // A finished rename puts another inode under the name, so a mismatch means real content that
    // has to stay.
    if (::fstatat(dir, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlinkat(dir, name_.c_str(), 0);
}

} // namespace corvila::fs
