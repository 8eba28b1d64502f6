/*
 * Writes a file under a temporary name in the target's folder and renames it once complete. The
 * constructor opens it, the caller writes through fd(), and a commit closes and renames it; the
 * destructor removes what was not committed. dirfd is borrowed and has to stay open until then.
 */
#include "fs/ops/temp_sibling.hpp"

#include "error/app_error.hpp"
#include "fs/ops/rename.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace corvila::fs {

std::string temp_sibling_name(std::string_view name) {
    thread_local std::mt19937 random{std::random_device{}()};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = ".";
    out.append(name);
    out += '.';
    const std::uint32_t bits = random();
    // The top four bits come first and leading zeros stay: 0x0012abcd gives "0012abcd".
    for (int shift = 28; shift >= 0; shift -= 4)
        out += HEX[(bits >> shift) & 15];
    out += ".part";
    return out;
}

TempSibling::TempSibling(int dirfd, std::string name, unsigned mode) : dirfd_(dirfd), name_(std::move(name)) {
    for (;;) {
        temp_ = temp_sibling_name(name_);
        fd_ = ::openat(dirfd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) return;
        if (errno != EEXIST) throw AppError::from_errno(errno);
    }
}

TempSibling::~TempSibling() {
    close_file();
    if (!done_) ::unlinkat(dirfd_, temp_.c_str(), 0);
}

void TempSibling::close_file() {
    if (fd_ >= 0) ::close(fd_);
    // With -1 a second call does nothing; otherwise the destructor could close a number that has
    // since been reused.
    fd_ = -1;
}

void TempSibling::commit() {
    close_file();
    if (::renameat(dirfd_, temp_.c_str(), dirfd_, name_.c_str()) != 0) throw AppError::from_errno(errno);
    done_ = true;
}

void TempSibling::commit_no_replace() {
    if (!try_commit_no_replace(name_)) throw AppError::from_errno(EEXIST);
}

bool TempSibling::try_commit_no_replace(const std::string& name) {
    close_file();
    const int error = rename_no_replace(dirfd_, temp_.c_str(), dirfd_, name.c_str());
    // done_ stays false here, so the caller can try another name or let the destructor clean up.
    if (error == EEXIST) return false;
    if (error) throw AppError::from_errno(error);
    done_ = true;
    return true;
}

} // namespace corvila::fs
