#include "error/app_error.hpp"
#include "fs/browse/browse.hpp"
#include "fs/entry.hpp"
#include "fs/names.hpp"
#include "util/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace corvila::fs {

namespace {

// The walk is bound by statx, one per entry; a few threads on a queue of work cut it
// several times. The order of the sum does not matter.
constexpr unsigned SIZE_WALK_THREADS = 8;
// Beyond this many queued folders a thread walks a sub-folder at once instead of
// queueing it, so that open descriptors stay bounded by the depth.
constexpr std::size_t QUEUE_LIMIT = 512;
// Batches of a big folder's entries waiting for a thread; beyond this the reading
// thread examines its batch itself, so that memory stays bounded.
constexpr std::size_t BATCH_LIMIT = 4 * SIZE_WALK_THREADS;
constexpr std::size_t DENTS_BUFFER = 64 * 1024;
// A walk needs only the type and the size of each entry.
constexpr unsigned SIZE_STATX_MASK = STATX_TYPE | STATX_SIZE;

struct Totals {
    std::uint64_t bytes = 0;
    std::uint64_t count = 0;
};

// An open folder, closed once its last batch is examined.
struct OpenFolder {
    explicit OpenFolder(int fd) : fd(fd) {}
    ~OpenFolder() { ::close(fd); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int fd;
};

using Buffer = std::unique_ptr<char[]>;
Buffer new_buffer() { return std::make_unique_for_overwrite<char[]>(DENTS_BUFFER); }

// Work for any thread: a folder to read, or a batch of entries read from a big one.
struct Work {
    std::shared_ptr<OpenFolder> folder;
    Buffer batch; // none: read the folder
    std::size_t length = 0;
};

// One read of the folder's entries into `buffer`: their length, 0 at the end or when
// an entry cannot be read (the folder ends there).
std::size_t read_batch(int fd, char* buffer) {
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, DENTS_BUFFER);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

class SizeWalk {
public:
    // Walks the open folder `top` (taken over) and gives the totals below it.
    Totals run(int top) {
        Totals totals;
        folder(std::make_shared<OpenFolder>(top), totals);
        {
            std::lock_guard lock(mutex_);
            --busy_; // the top folder's own reading is done
            if (busy_ == 0 && queue_.empty()) ready_.notify_all();
        }
        if (!helpers_.empty()) work(totals);
        for (auto& t : helpers_)
            t.join();
        for (const Totals& t : helper_totals_) {
            totals.bytes += t.bytes;
            totals.count += t.count;
        }
        return totals;
    }

private:
    // Started with the first queued work; only the first thread queues before then.
    void start_helpers() {
        helper_totals_.resize(SIZE_WALK_THREADS - 1);
        for (unsigned i = 0; i + 1 < SIZE_WALK_THREADS; ++i) {
            try {
                helpers_.emplace_back([this, i] { work(helper_totals_[i]); });
            } catch (const std::system_error&) {
                break; // fewer threads: the walk still ends
            }
        }
    }

    void work(Totals& totals) {
        for (;;) {
            Work next;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty() || busy_ == 0; });
                if (queue_.empty()) return; // nothing queued and nobody left to queue more
                next = std::move(queue_.back());
                queue_.pop_back();
                if (next.batch) --batches_;
                ++busy_;
            }
            if (next.batch)
                examine_batch(*next.folder, next.batch.get(), next.length, totals);
            else
                folder(std::move(next.folder), totals);
            next = {};
            {
                std::lock_guard lock(mutex_);
                --busy_;
                if (busy_ == 0 && queue_.empty()) ready_.notify_all();
            }
        }
    }

    // Queues `work` when there is room; false when the caller must do it itself.
    bool offer(Work& work) {
        std::lock_guard lock(mutex_);
        if (work.batch ? batches_ >= BATCH_LIMIT : queue_.size() >= QUEUE_LIMIT) return false;
        if (helpers_.empty() && helper_totals_.empty()) start_helpers();
        if (work.batch) ++batches_;
        queue_.push_back(std::move(work));
        ready_.notify_one();
        return true;
    }

    // A folder entry: counted once; its contents are added when it can be opened.
    void folder_entry(int dirfd, const char* name, Totals& totals) {
        const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            ++totals.count;
            Work sub{std::make_shared<OpenFolder>(fd), nullptr, 0};
            if (!offer(sub)) folder(std::move(sub.folder), totals);
            return;
        }
        // Not opened: counted only when it can be examined; it may also have turned
        // into something else since the folder was read.
        struct statx st;
        if (!stat_at(dirfd, name, false, st, SIZE_STATX_MASK)) return;
        ++totals.count;
        if (!is_dir(st)) totals.bytes += st.stx_size;
    }

    // Adds the `length` bytes of entries in `buffer`, read from the folder `dirfd`.
    void examine(int dirfd, const char* buffer, std::size_t length, Totals& totals) {
        for (std::size_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            if (entry->d_type == DT_DIR) {
                folder_entry(dirfd, name, totals);
                continue;
            }
            struct statx st;
            if (!stat_at(dirfd, name, false, st, SIZE_STATX_MASK)) continue; // cannot be examined: not counted
            if (is_dir(st)) {
                folder_entry(dirfd, name, totals);
                continue;
            }
            ++totals.count;
            totals.bytes += st.stx_size; // a link's own size
        }
    }

    // A batch handed over by another thread. Threads of one process sharing one
    // descriptor contend on its count in the kernel: the batch gets one of its own.
    void examine_batch(const OpenFolder& folder, const char* buffer, std::size_t length, Totals& totals) {
        const int own = ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        examine(own >= 0 ? own : folder.fd, buffer, length, totals);
        if (own >= 0) ::close(own);
    }

    // Adds the entries of the open folder `dir` to `totals`. A big folder's entries
    // are handed to other threads a batch at a time; the last batch is kept, as a
    // small folder's only one is.
    void folder(std::shared_ptr<OpenFolder> dir, Totals& totals) {
        Buffer held = new_buffer();
        std::size_t held_length = read_batch(dir->fd, held.get());
        while (held_length > 0) {
            Buffer next = new_buffer();
            const std::size_t next_length = read_batch(dir->fd, next.get());
            if (next_length == 0) break;
            Work batch{dir, std::move(held), held_length};
            if (!offer(batch)) examine(dir->fd, batch.batch.get(), held_length, totals);
            held = std::move(next);
            held_length = next_length;
        }
        examine(dir->fd, held.get(), held_length, totals);
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Work> queue_; // folders not yet read and batches not yet examined
    std::size_t batches_ = 0; // batches among them
    unsigned busy_ = 1;       // threads at work; the first one from the start
    std::vector<std::thread> helpers_;
    std::vector<Totals> helper_totals_;
};

std::string octal_permissions(std::uint32_t mode) {
    char text[8];
    const int n = std::snprintf(text, sizeof text, "%o", mode & 0777u);
    return std::string(text, static_cast<std::size_t>(n));
}

} // namespace

std::pair<std::uint64_t, std::uint64_t> dir_size_and_count(const SysPath& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw AppError::from_errno(errno);
    SizeWalk walk;
    const Totals totals = walk.run(fd);
    return {totals.bytes, totals.count};
}

EntryInfo entry_info(std::string_view path) {
    const auto sys = SysPath::try_make(path);
    struct statx st;
    if (!sys || !stat_path(*sys, true, st)) throw AppError::not_found("path not found: " + util::lossy_utf8(path));
    EntryInfo info;
    const auto name = last_component(path);
    info.name = util::lossy_utf8(name ? *name : path);
    info.path = util::lossy_utf8(path);
    info.is_dir = is_dir(st);
    if (info.is_dir) {
        const auto [bytes, count] = dir_size_and_count(*sys);
        info.size = bytes;
        info.item_count = count;
    } else {
        info.size = st.stx_size;
    }
    info.created_at = format_system_time(birth_time(st));
    info.modified_at = format_system_time(modified_time(st));
    info.permissions = octal_permissions(st.stx_mode);
    return info;
}

void write_json(http::JsonWriter& out, const EntryInfo& info) {
    out.begin_object();
    write_entry_members(out, info.name, info.path, info.is_dir, info.size);
    out.key("item_count");
    out.value(info.item_count);
    write_time_members(out, info.created_at, info.modified_at);
    out.key("permissions");
    out.value(info.permissions);
    out.end_object();
}

} // namespace corvila::fs
