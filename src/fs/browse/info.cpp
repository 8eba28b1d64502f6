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

// The walk is bound by statx, one per entry; a few threads on a queue of open folders
// cut it several times. The order of the sum does not matter.
constexpr unsigned SIZE_WALK_THREADS = 8;
// Beyond this many queued folders a thread walks a sub-folder at once instead of
// queueing it, so that open descriptors stay bounded by the depth.
constexpr std::size_t QUEUE_LIMIT = 512;
constexpr std::size_t DENTS_BUFFER = 64 * 1024;

struct Totals {
    std::uint64_t bytes = 0;
    std::uint64_t count = 0;
};

class SizeWalk {
public:
    // Walks the open folder `top` (taken over) and gives the totals below it.
    Totals run(int top) {
        auto buffer = std::make_unique_for_overwrite<char[]>(DENTS_BUFFER);
        Totals totals;
        folder(top, totals, buffer.get());
        if (!queue_.empty()) {
            std::vector<std::thread> helpers;
            std::vector<Totals> helper_totals(SIZE_WALK_THREADS - 1);
            for (unsigned i = 0; i + 1 < SIZE_WALK_THREADS; ++i) {
                try {
                    helpers.emplace_back([this, &helper_totals, i] { work(helper_totals[i]); });
                } catch (const std::system_error&) {
                    break; // fewer threads: the walk still ends
                }
            }
            work(totals);
            for (auto& t : helpers)
                t.join();
            for (const Totals& t : helper_totals) {
                totals.bytes += t.bytes;
                totals.count += t.count;
            }
        }
        return totals;
    }

private:
    void work(Totals& totals) {
        auto buffer = std::make_unique_for_overwrite<char[]>(DENTS_BUFFER);
        for (;;) {
            int fd;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty() || busy_ == 0; });
                if (queue_.empty()) return; // nothing queued and nobody left to queue more
                fd = queue_.back();
                queue_.pop_back();
                ++busy_;
            }
            folder(fd, totals, buffer.get());
            {
                std::lock_guard lock(mutex_);
                --busy_;
                if (busy_ == 0 && queue_.empty()) ready_.notify_all();
            }
        }
    }

    // Hands the open sub-folder `fd` to any thread, or walks it now when many wait.
    void sub_folder(int fd, Totals& totals) {
        {
            std::lock_guard lock(mutex_);
            if (queue_.size() < QUEUE_LIMIT) {
                queue_.push_back(fd);
                ready_.notify_one();
                return;
            }
        }
        auto own = std::make_unique_for_overwrite<char[]>(DENTS_BUFFER);
        folder(fd, totals, own.get());
    }

    // A folder entry: counted once; its contents are added when it can be opened.
    void folder_entry(int dirfd, const char* name, Totals& totals) {
        const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            ++totals.count;
            sub_folder(fd, totals);
            return;
        }
        // Not opened: counted only when it can be examined; it may also have turned
        // into something else since the folder was read.
        struct statx st;
        if (!stat_at(dirfd, name, false, st)) return;
        ++totals.count;
        if (!is_dir(st)) totals.bytes += st.stx_size;
    }

    // Adds the entries of the open folder `fd` (taken over) to `totals`.
    void folder(int fd, Totals& totals, char* buffer) {
        for (;;) {
            const ssize_t n = ::getdents64(fd, buffer, DENTS_BUFFER);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break; // the end, or an entry that cannot be read: the folder ends
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                if (entry->d_type == DT_DIR) {
                    folder_entry(fd, name, totals);
                    continue;
                }
                struct statx st;
                if (!stat_at(fd, name, false, st)) continue; // cannot be examined: not counted
                if (is_dir(st)) {
                    folder_entry(fd, name, totals);
                    continue;
                }
                ++totals.count;
                totals.bytes += st.stx_size; // a link's own size
            }
        }
        ::close(fd);
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<int> queue_; // open folders not yet walked
    unsigned busy_ = 0;      // threads walking a folder from the queue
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
    if (info.item_count)
        out.value(*info.item_count);
    else
        out.null();
    write_time_members(out, info.created_at, info.modified_at);
    out.key("permissions");
    out.value(info.permissions);
    out.end_object();
}

} // namespace corvila::fs
