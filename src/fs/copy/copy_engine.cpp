#include "fs/copy/copy_engine.hpp"

#include "error/app_error.hpp"
#include "fs/copy/parallel_tree.hpp"
#include "fs/names.hpp"
#include "fs/ops/claim_name.hpp"
#include "fs/ops/temp_sibling.hpp"
#include "fs/ops/write_all.hpp"
#include "util/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvila::fs {

namespace {

using DevIno = std::pair<dev_t, ino_t>;

DevIno dev_ino(const struct stat& st) { return {st.st_dev, st.st_ino}; }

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

// Allocates the whole target of `st` at once, which spares the file system a reservation
// for every page written (on ext4 about a fifth of a large copy's time) and keeps the file
// in few extents. Not for a sparse source, whose holes the disk may not hold in full, nor
// on tmpfs, where allocating means zeroing memory that the copy then overwrites. False
// where nothing was allocated; the copy goes on without.
bool reserve_space(int out, const struct stat& st) {
    struct statfs target;
    if (st.st_blocks * 512 < st.st_size || ::fstatfs(out, &target) != 0 || target.f_type == TMPFS_MAGIC) return false;
    return ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, st.st_size) == 0;
}

// What one copying thread keeps from file to file: its buffer, and the pairs of devices
// where a clone or copy_file_range was refused, so later files go straight on.
class FileCopier {
public:
    // `stop`: set when another thread of the copy failed; it ends this one like a cancel.
    FileCopier(const CopyOptions& options, const std::atomic<bool>& stop) : o_(options), stop_(stop) {}

    void check_cancel() const {
        if (stop_.load(std::memory_order_relaxed) || (o_.cancel && o_.cancel->load(std::memory_order_relaxed)))
            throw CopyCancelled{};
    }
    void add_bytes(std::uint64_t n) const {
        if (o_.done_bytes) o_.done_bytes->fetch_add(n, std::memory_order_relaxed);
    }
    void add_file() const {
        if (o_.done_files) o_.done_files->fetch_add(1, std::memory_order_relaxed);
    }

    // The open file `in` (status `st`) onto `dst_name` in `dst_dir` (on `dst_dev`),
    // through a temporary sibling. `check_target` false: `dst_dir` was made by this copy,
    // so no target there can be the source.
    void copy_regular(int in, const struct stat& st, int dst_dir, dev_t dst_dev, const std::string& dst_name,
                      bool check_target) {
        struct stat existing;
        if (check_target && ::fstatat(dst_dir, dst_name.c_str(), &existing, 0) == 0 && dev_ino(existing) == dev_ino(st))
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
        const bool large = st.st_size > static_cast<off_t>(COPY_CHUNK);
        if (large) ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
        const bool reserved = large && reserve_space(out, st);
        const std::uint64_t written = write_data(in, out, pair);
        // A source that shrank meanwhile: what was allocated past the end goes again.
        if (reserved && written < static_cast<std::uint64_t>(st.st_size))
            (void)::ftruncate(out, static_cast<off_t>(written));
    }

    // Everything `in` still holds onto `out`; the bytes written.
    std::uint64_t write_data(int in, int out, const DevIno& pair) {
        std::uint64_t written = 0;
        bool ranged = pair != no_range_;
        while (ranged) {
            check_cancel();
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, COPY_CHUNK, 0);
            if (n > 0) {
                written += static_cast<std::uint64_t>(n);
                add_bytes(static_cast<std::uint64_t>(n));
                continue;
            }
            if (n == 0) {
                if (written > 0) return written;
                // Nothing at all: an empty file, or one whose size the system does not
                // know (procfs); plain reads tell them apart.
                break;
            }
            if (errno == EINTR) continue;
            if (!use_plain_copy(errno)) fail(errno);
            if (written == 0) no_range_ = pair;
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
            if (n == 0) return written;
            write_all(out, std::string_view(buffer_.get(), static_cast<std::size_t>(n)));
            written += static_cast<std::uint64_t>(n);
            add_bytes(static_cast<std::uint64_t>(n));
        }
    }

    const CopyOptions& o_;
    const std::atomic<bool>& stop_;
    std::unique_ptr<char[]> buffer_;
    DevIno no_clone_{static_cast<dev_t>(-1), 0}, no_range_{static_cast<dev_t>(-1), 0};
};

// At most this many threads copy one item, the calling one included: enough to overlap
// the per-file system calls of different folders, few enough to leave the machine to others.
constexpr unsigned COPY_THREADS = 4;

// A target folder being filled, shared by the threads copying below it. Its attributes
// wait until everything below it is done: `pending` counts its own listing, each
// sub-folder handed out and each folder made in it, and whoever brings it to zero
// applies them. A failure below leaves it short, so it keeps its attributes unset, as
// the folders above a failed entry always did.
struct Folder {
    Folder(std::shared_ptr<Folder> parent, DirHandle dir, util::UniqueFd out, const struct stat& st,
           const struct stat& target_st, bool fresh)
        : parent(std::move(parent)), dir(std::move(dir)), in(::dirfd(this->dir.get())), out(std::move(out)), st(st),
          source(dev_ino(st)), target(dev_ino(target_st)), dst_dev(target_st.st_dev), fresh(fresh) {}

    const std::shared_ptr<Folder> parent; // null at the top
    const DirHandle dir;                  // the source, listed by one thread
    const int in;                         // its descriptor, for every thread
    const util::UniqueFd out;             // the target
    const struct stat st;                 // of the source
    const DevIno source, target;
    const dev_t dst_dev;
    const bool fresh; // made by this copy: nothing in it can be the source
    std::atomic<unsigned> pending{1};
};

// True when `id` is the `side` (source or target) of `folder` or of a folder above it:
// the folders on this path down, whichever threads copy the others.
bool on_the_way(const Folder* folder, const DevIno Folder::*side, DevIno id) {
    for (; folder; folder = folder->parent.get())
        if (folder->*side == id) return true;
    return false;
}

// The file type of a listed entry, from the listing when it tells.
mode_t entry_type(int dir, const dirent* entry, bool follow_links) {
    switch (entry->d_type) {
    case DT_DIR:
        return S_IFDIR;
    case DT_REG:
        return S_IFREG;
    case DT_FIFO:
        return S_IFIFO;
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
        return S_IFSOCK;
    case DT_LNK:
        if (!follow_links) return S_IFLNK;
        break;
    default:
        break;
    }
    struct stat st;
    if (::fstatat(dir, entry->d_name, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) fail(errno);
    return st.st_mode & S_IFMT;
}

class Engine;

// One copying thread: its file copier and the walk of what it is given.
class Worker {
public:
    Worker(Engine& engine, const CopyOptions& options, const std::atomic<bool>& stop)
        : engine_(engine), o_(options), files_(options, stop) {}

    // The top entry `source` (of file type `type`) onto `name` in `dir`.
    void copy_top(const char* source, mode_t type, int dir, const std::string& name) {
        copy_entry(nullptr, AT_FDCWD, source, type, dir, name);
    }

    // The sub-folder `name` of `folder`, handed out by the thread listing it.
    void copy_handed_out(const std::shared_ptr<Folder>& folder, const std::string& name) {
        check_cancel();
        copy_entry(folder, folder->in, name.c_str(), S_IFDIR, folder->out.get(), name);
        finish(folder.get());
    }

private:
    void check_cancel() const { files_.check_cancel(); }
    void add_bytes(std::uint64_t n) const { files_.add_bytes(n); }
    void add_file() const { files_.add_file(); }

    // The entry `name` of `src_dir`, whose file type is in `type`, onto `dst_name` in
    // `dst_dir`; both are the folder `at`'s, or the top's when it is null.
    void copy_entry(const std::shared_ptr<Folder>& at, int src_dir, const char* name, mode_t type, int dst_dir,
                    const std::string& dst_name) {
        const int nofollow = o_.follow_links ? 0 : O_NOFOLLOW;
        if (S_ISDIR(type)) {
            util::UniqueFd fd(::openat(src_dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow));
            if (fd.get() < 0) fail(errno);
            copy_folder(fd, at, dst_dir, dst_name);
        } else if (S_ISREG(type)) {
            // O_NONBLOCK: a FIFO swapped in meanwhile must not block the open.
            util::UniqueFd fd(::openat(src_dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | nofollow));
            if (fd.get() < 0) fail(errno);
            struct stat st;
            if (::fstat(fd.get(), &st) != 0) fail(errno);
            if (S_ISREG(st.st_mode))
                files_.copy_regular(fd.get(), st, dst_dir, at ? at->dst_dev : dst_dev_of(dst_dir), dst_name,
                                    !(at && at->fresh));
            else if (S_ISDIR(st.st_mode))
                copy_folder(fd, at, dst_dir, dst_name);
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

    void copy_folder(util::UniqueFd& fd, const std::shared_ptr<Folder>& at, int dst_dir, const std::string& dst_name) {
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) fail(errno);
        const DevIno source = dev_ino(st);
        if (on_the_way(at.get(), &Folder::source, source)) fail(ELOOP);
        if (on_the_way(at.get(), &Folder::target, source)) throw CopyIntoItself{};
        const bool made = ::mkdirat(dst_dir, dst_name.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) fail(errno);
        util::UniqueFd out(::openat(dst_dir, dst_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (out.get() < 0) fail(errno);
        struct stat target_st;
        if (::fstat(out.get(), &target_st) != 0) fail(errno);
        const DevIno target = dev_ino(target_st);
        if (target == source || on_the_way(at.get(), &Folder::source, target)) throw CopyIntoItself{};

        DirHandle dir(::fdopendir(fd.get()));
        if (!dir) fail(errno);
        fd.release();
        if (at) at->pending.fetch_add(1, std::memory_order_relaxed);
        const auto folder = std::make_shared<Folder>(at, std::move(dir), std::move(out), st, target_st, made);
        copy_contents(folder);
        finish(folder.get());
    }

    // Files are copied as they are listed. A lone sub-folder stays with this thread;
    // from the second one on, sub-folders are handed out to run beside the listing.
    void copy_contents(const std::shared_ptr<Folder>& folder) {
        DIR* dir = folder->dir.get();
        std::string lone;
        unsigned sub_folders = 0;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno) fail(errno);
                break;
            }
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            check_cancel();
            const mode_t type = entry_type(folder->in, entry, o_.follow_links);
            if (!S_ISDIR(type)) {
                copy_entry(folder, folder->in, name, type, folder->out.get(), name);
                continue;
            }
            if (++sub_folders == 1) {
                lone = name;
                continue;
            }
            if (sub_folders == 2) hand_out(folder, std::move(lone));
            hand_out(folder, name);
        }
        if (sub_folders == 1) copy_entry(folder, folder->in, lone.c_str(), S_IFDIR, folder->out.get(), lone);
    }

    void hand_out(const std::shared_ptr<Folder>& folder, std::string name);

    // One part of `folder` is done; the last one applies its attributes and counts as a
    // part of the folder above.
    void finish(Folder* folder) const {
        for (; folder && folder->pending.fetch_sub(1, std::memory_order_acq_rel) == 1; folder = folder->parent.get())
            if (o_.keep_metadata) keep_attributes(folder->in, folder->out.get(), folder->st);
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
    static void place(int dir, const std::string& temp, const std::string& name) {
        if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
            const int error = errno;
            ::unlinkat(dir, temp.c_str(), 0);
            fail(error);
        }
    }

    Engine& engine_;
    const CopyOptions& o_;
    FileCopier files_;
};

class Engine {
public:
    explicit Engine(const CopyOptions& options) : o_(options), tree_(COPY_THREADS) {
        workers_.reserve(COPY_THREADS);
        for (unsigned i = 0; i < COPY_THREADS; ++i)
            workers_.emplace_back(*this, options, tree_.stopped());
    }

    std::string run(const SysPath& source, const SysPath& target) {
        if (o_.cancel && o_.cancel->load(std::memory_order_relaxed)) throw CopyCancelled{};
        const auto folder = parent(target.bytes());
        const auto name = last_component(target.bytes());
        if (!folder || !name) fail(EINVAL);
        struct stat st;
        if ((o_.follow_links ? ::stat(source.c_str(), &st) : ::lstat(source.c_str(), &st)) != 0) fail(errno);
        const std::string folder_path = folder->empty() ? std::string(".") : std::string(*folder);
        if (const int error = make_directories(folder_path)) fail(error);
        util::UniqueFd dir(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) fail(errno);

        std::optional<ClaimedName> claimed;
        if (o_.claim_name) claimed = ClaimedName::claim(dir.get(), *name, S_ISDIR(st.st_mode));
        const std::string final_name = claimed ? claimed->name() : std::string(*name);
        try {
            tree_.run([&](unsigned) { workers_[0].copy_top(source.c_str(), st.st_mode, dir.get(), final_name); });
        } catch (...) {
            if (claimed) claimed->drop_placeholder(dir.get());
            throw;
        }
        return join(*folder, final_name);
    }

    ParallelTree& tree() { return tree_; }
    Worker& worker(unsigned thread) { return workers_[thread]; }

private:
    const CopyOptions& o_;
    // Before tree_, so that its threads are joined before the workers they use go.
    std::vector<Worker> workers_; // one per thread of tree_, by its index
    ParallelTree tree_;
};

// The task holds a part of `folder`, so its attributes wait for the sub-folder.
void Worker::hand_out(const std::shared_ptr<Folder>& folder, std::string name) {
    folder->pending.fetch_add(1, std::memory_order_relaxed);
    engine_.tree().hand_out([&engine = engine_, folder, name = std::move(name)](unsigned thread) {
        engine.worker(thread).copy_handed_out(folder, name);
    });
}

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
