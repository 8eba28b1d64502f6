#include "fs/copy/copy_engine.hpp"

#include "error/app_error.hpp"
#include "fs/names.hpp"
#include "fs/ops/unique_fd.hpp"
#include "fs/ops/temp_sibling.hpp"
#include "fs/rename/unique_path.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace corvila::fs {

namespace {

using DevIno = std::pair<dev_t, ino_t>;

DevIno dev_ino(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool contains(const std::vector<DevIno>& stack, DevIno id) {
    for (const DevIno& x : stack)
        if (x == id) return true;
    return false;
}

[[noreturn]] void fail(int error) { throw AppError::from_errno(error); }

// A descriptor closed when it goes out of scope.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Errors after which copy_file_range (or a clone) is not the way, but plain reads are.
bool use_plain_copy(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
           error == ETXTBSY || error == ENOTTY || error == EPERM;
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) throw AppError::internal("failed to write whole buffer");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Extended attributes, access lists among them; best effort.
void copy_xattrs(int from, int to) {
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::flistxattr(from, names.data(), names.size());
    if (size <= 0) return;
    std::vector<char> value;
    for (std::size_t i = 0; i < static_cast<std::size_t>(size);) {
        const char* name = names.data() + i;
        i += std::strlen(name) + 1;
        const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length < 0) continue;
        value.resize(static_cast<std::size_t>(length));
        const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
        if (got < 0) continue;
        ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0);
    }
}

// Owner, mode, extended attributes and times of `st` onto `to`, in the order that keeps
// each: a chown clears set-id bits, so the mode comes after it; the times come last.
void keep_attributes(int from, int to, const struct stat& st) {
    if (::geteuid() == 0) (void)::fchown(to, st.st_uid, st.st_gid);
    ::fchmod(to, st.st_mode & 07777);
    copy_xattrs(from, to);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(to, times);
}

// What one copying thread keeps from file to file: its buffer, and the pairs of devices
// where a clone or copy_file_range was refused, so later files go straight on.
class FileCopier {
public:
    explicit FileCopier(const CopyOptions& options) : o_(options) {}

    void check_cancel() const {
        if (o_.cancel && o_.cancel->load(std::memory_order_relaxed)) throw CopyCancelled{};
    }
    void add_bytes(std::uint64_t n) const {
        if (o_.done_bytes) o_.done_bytes->fetch_add(n, std::memory_order_relaxed);
    }
    void add_file() const {
        if (o_.done_files) o_.done_files->fetch_add(1, std::memory_order_relaxed);
    }

    // The open file `in` (status `st`) onto `dst_name` in `dst_dir` (on `dst_dev`),
    // through a temporary sibling.
    void copy_regular(int in, const struct stat& st, int dst_dir, dev_t dst_dev, const std::string& dst_name) {
        struct stat existing;
        if (::fstatat(dst_dir, dst_name.c_str(), &existing, 0) == 0 && dev_ino(existing) == dev_ino(st))
            throw CopyIntoItself{};
        TempSibling temp(dst_dir, dst_name, 0600);
        copy_data(in, temp.fd(), st, dst_dev);
        if (o_.keep_metadata)
            keep_attributes(in, temp.fd(), st);
        else
            ::fchmod(temp.fd(), st.st_mode & 07777);
        temp.commit();
        add_file();
    }

private:
    void copy_data(int in, int out, const struct stat& st, dev_t out_dev) {
        const DevIno pair{st.st_dev, out_dev};
        if (pair != no_clone_) {
            if (::ioctl(out, FICLONE, in) == 0) {
                add_bytes(static_cast<std::uint64_t>(st.st_size));
                return;
            }
            no_clone_ = pair;
        }
        if (st.st_size > static_cast<off_t>(COPY_CHUNK)) ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
        bool ranged = pair != no_range_;
        std::uint64_t copied = 0;
        while (ranged) {
            check_cancel();
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, COPY_CHUNK, 0);
            if (n > 0) {
                copied += static_cast<std::uint64_t>(n);
                add_bytes(static_cast<std::uint64_t>(n));
                continue;
            }
            if (n == 0) {
                if (copied > 0) return;
                // Nothing at all: an empty file, or one whose size the system does not
                // know (procfs); plain reads tell them apart.
                break;
            }
            if (errno == EINTR) continue;
            if (!use_plain_copy(errno)) fail(errno);
            if (copied == 0) no_range_ = pair;
            ranged = false;
        }
        if (!buffer_) buffer_ = std::make_unique<char[]>(COPY_CHUNK);
        for (;;) {
            check_cancel();
            const ssize_t n = ::read(in, buffer_.get(), COPY_CHUNK);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno);
            }
            if (n == 0) return;
            write_all(out, buffer_.get(), static_cast<std::size_t>(n));
            add_bytes(static_cast<std::uint64_t>(n));
        }
    }

    const CopyOptions& o_;
    std::unique_ptr<char[]> buffer_;
    DevIno no_clone_{static_cast<dev_t>(-1), 0}, no_range_{static_cast<dev_t>(-1), 0};
};

class Engine {
public:
    explicit Engine(const CopyOptions& options) : o_(options), files_(options) {}

    std::string run(const SysPath& source, const SysPath& target) {
        check_cancel();
        const auto folder = parent(target.bytes());
        const auto name = last_component(target.bytes());
        if (!folder || !name) fail(EINVAL);
        struct stat st;
        if ((o_.follow_links ? ::stat(source.c_str(), &st) : ::lstat(source.c_str(), &st)) != 0) fail(errno);
        const std::string folder_path = folder->empty() ? std::string(".") : std::string(*folder);
        if (const int error = make_directories(folder_path)) fail(error);
        UniqueFd dir(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) fail(errno);

        std::string final_name(*name);
        if (o_.claim_name) final_name = claim(dir.get(), final_name, S_ISDIR(st.st_mode));
        try {
            copy_entry(AT_FDCWD, source.c_str(), st.st_mode, dir.get(), final_name);
        } catch (...) {
            drop_placeholder(dir.get(), final_name);
            throw;
        }
        return join(*folder, final_name);
    }

private:
    void check_cancel() const { files_.check_cancel(); }
    void add_bytes(std::uint64_t n) const { files_.add_bytes(n); }
    void add_file() const { files_.add_file(); }

    // The first free one of `name`, "name (2)", ... taken in one step each, so nothing
    // that appears meanwhile is overwritten. A file's name is held by an empty
    // placeholder that its temporary sibling replaces.
    std::string claim(int dir, const std::string& name, bool folder) {
        for (unsigned n = 1;; ++n) {
            std::string candidate = n == 1 ? name : numbered_name(name, n);
            if (folder) {
                if (::mkdirat(dir, candidate.c_str(), 0777) == 0) return candidate;
            } else {
                const int fd = ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    struct stat st;
                    if (::fstat(fd, &st) == 0) placeholder_ = dev_ino(st);
                    ::close(fd);
                    has_placeholder_ = true;
                    return candidate;
                }
            }
            if (errno != EEXIST) fail(errno);
        }
    }

    // Removes the placeholder of a claimed file name when nothing replaced it.
    void drop_placeholder(int dir, const std::string& name) {
        if (!has_placeholder_) return;
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && dev_ino(st) == placeholder_)
            ::unlinkat(dir, name.c_str(), 0);
    }

    // The entry `name` of `src_dir`, whose file type is in `type`, onto `dst_name` in
    // `dst_dir`.
    void copy_entry(int src_dir, const char* name, mode_t type, int dst_dir, const std::string& dst_name) {
        const int nofollow = o_.follow_links ? 0 : O_NOFOLLOW;
        if (S_ISDIR(type)) {
            UniqueFd fd(::openat(src_dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow));
            if (fd.get() < 0) fail(errno);
            copy_folder(fd, dst_dir, dst_name);
        } else if (S_ISREG(type)) {
            // O_NONBLOCK: a FIFO swapped in meanwhile must not block the open.
            UniqueFd fd(::openat(src_dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | nofollow));
            if (fd.get() < 0) fail(errno);
            struct stat st;
            if (::fstat(fd.get(), &st) != 0) fail(errno);
            if (S_ISREG(st.st_mode)) {
                files_.copy_regular(fd.get(), st, dst_dir, dst_dev_ ? dst_dev_ : dst_dev_of(dst_dir), dst_name);
                has_placeholder_ = false;
            }
            else if (S_ISDIR(st.st_mode))
                copy_folder(fd, dst_dir, dst_name);
            else if (S_ISFIFO(st.st_mode))
                copy_fifo(src_dir, name, dst_dir, dst_name);
            else
                add_file();
        } else if (S_ISLNK(type)) {
            copy_link(src_dir, name, dst_dir, dst_name);
        } else if (S_ISFIFO(type)) {
            copy_fifo(src_dir, name, dst_dir, dst_name);
        } else {
            // Sockets and devices are left out, as cp -R does: a device's contents could
            // be endless.
            add_file();
        }
    }

    void copy_folder(UniqueFd& fd, int dst_dir, const std::string& dst_name) {
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) fail(errno);
        const DevIno source = dev_ino(st);
        if (contains(sources_, source)) fail(ELOOP);
        if (contains(targets_, source)) throw CopyIntoItself{};
        if (::mkdirat(dst_dir, dst_name.c_str(), 0777) != 0 && errno != EEXIST) fail(errno);
        UniqueFd out(::openat(dst_dir, dst_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (out.get() < 0) fail(errno);
        struct stat target_st;
        if (::fstat(out.get(), &target_st) != 0) fail(errno);
        const DevIno target = dev_ino(target_st);
        if (target == source || contains(sources_, target)) throw CopyIntoItself{};

        DirHandle dir(::fdopendir(fd.get()));
        if (!dir) fail(errno);
        fd.release();
        sources_.push_back(source);
        targets_.push_back(target);
        const dev_t outer_dev = dst_dev_;
        dst_dev_ = target_st.st_dev;
        copy_contents(dir.get(), out.get());
        dst_dev_ = outer_dev;
        sources_.pop_back();
        targets_.pop_back();
        if (o_.keep_metadata) keep_attributes(::dirfd(dir.get()), out.get(), st);
    }

    void copy_contents(DIR* dir, int out) {
        const int in = ::dirfd(dir);
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno) fail(errno);
                return;
            }
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            check_cancel();
            mode_t type = 0;
            switch (entry->d_type) {
            case DT_DIR: type = S_IFDIR; break;
            case DT_REG: type = S_IFREG; break;
            case DT_FIFO: type = S_IFIFO; break;
            case DT_SOCK:
            case DT_CHR:
            case DT_BLK: type = S_IFSOCK; break;
            case DT_LNK:
                if (!o_.follow_links) {
                    type = S_IFLNK;
                    break;
                }
                [[fallthrough]];
            default: {
                struct stat st;
                if (::fstatat(in, name, &st, o_.follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) fail(errno);
                type = st.st_mode & S_IFMT;
            }
            }
            copy_entry(in, name, type, out, name);
        }
    }

    static dev_t dst_dev_of(int dir) {
        struct stat st;
        return ::fstat(dir, &st) == 0 ? st.st_dev : 0;
    }

    void copy_link(int src_dir, const char* name, int dst_dir, const std::string& dst_name) {
        struct stat st;
        if (::fstatat(src_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) fail(errno);
        std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlinkat(src_dir, name, text.data(), text.size());
            if (n < 0) fail(errno);
            if (static_cast<std::size_t>(n) < text.size()) {
                text.resize(static_cast<std::size_t>(n));
                break;
            }
            text.resize(text.size() * 2);
        }
        std::string temp;
        for (;;) {
            temp = temp_sibling_name(dst_name);
            if (::symlinkat(text.c_str(), dst_dir, temp.c_str()) == 0) break;
            if (errno != EEXIST) fail(errno);
        }
        if (o_.keep_metadata) {
            if (::geteuid() == 0) (void)::fchownat(dst_dir, temp.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(dst_dir, temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        place(dst_dir, temp, dst_name);
        add_bytes(static_cast<std::uint64_t>(st.st_size));
        add_file();
    }

    // A FIFO is made anew: opening it to read would wait for a writer.
    void copy_fifo(int src_dir, const char* name, int dst_dir, const std::string& dst_name) {
        struct stat st;
        if (::fstatat(src_dir, name, &st, o_.follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) fail(errno);
        struct stat existing;
        if (::fstatat(dst_dir, dst_name.c_str(), &existing, 0) == 0 && dev_ino(existing) == dev_ino(st))
            throw CopyIntoItself{};
        std::string temp;
        for (;;) {
            temp = temp_sibling_name(dst_name);
            if (::mkfifoat(dst_dir, temp.c_str(), 0600) == 0) break;
            if (errno != EEXIST) fail(errno);
        }
        if (o_.keep_metadata && ::geteuid() == 0)
            (void)::fchownat(dst_dir, temp.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
        ::fchmodat(dst_dir, temp.c_str(), st.st_mode & 07777, 0);
        if (o_.keep_metadata) {
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(dst_dir, temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        place(dst_dir, temp, dst_name);
        add_file();
    }

    // Renames the finished temporary entry onto its name; removes it on failure.
    void place(int dir, const std::string& temp, const std::string& name) {
        if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
            const int error = errno;
            ::unlinkat(dir, temp.c_str(), 0);
            fail(error);
        }
        has_placeholder_ = false;
    }

    const CopyOptions& o_;
    FileCopier files_;
    std::vector<DevIno> sources_, targets_; // the folders on the way down
    dev_t dst_dev_ = 0;                      // of the folder being filled
    DevIno placeholder_{};
    bool has_placeholder_ = false;
};

} // namespace

std::string copy_item(const SysPath& source, const SysPath& target, const CopyOptions& options) {
    return Engine(options).run(source, target);
}

std::string canonical_path(const std::string& path, bool follow_last) {
    if (path.empty() || path.find('\0') != std::string::npos) return {};
    const auto name = last_component(path);
    if (follow_last || !name) {
        char buffer[PATH_MAX];
        if (::realpath(path.c_str(), buffer)) return buffer;
        if (errno != ENOENT && errno != ENOTDIR) return {};
    }
    const auto up = parent(path);
    if (!name || !up || up->empty()) return {};
    std::string resolved = canonical_path(std::string(*up), true);
    if (resolved.empty()) return {};
    return join(resolved, *name);
}

bool is_same_or_below(const std::string& inner, const std::string& outer) {
    if (outer.empty() || inner.size() < outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
    return inner.size() == outer.size() || outer.back() == '/' || inner[outer.size()] == '/';
}

} // namespace corvila::fs
