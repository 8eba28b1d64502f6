#include "platform/folder_changes/folder_changes.hpp"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace corvila::platform {

namespace {

// What changes a folder's names or their types. Attributes and contents are read fresh
// by whoever lists the folder, so their changes are not asked for.
constexpr std::uint32_t ENTRY_CHANGES = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF;

} // namespace

FolderChanges::FolderChanges() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderChanges::~FolderChanges() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<int> FolderChanges::watch(int fd) {
    if (fd_ < 0) return std::nullopt;
    // Through the descriptor's own link, so the watch is on the folder already open, not
    // on whatever its path names by now.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int watch = ::inotify_add_watch(fd_, path.c_str(), ENTRY_CHANGES | IN_ONLYDIR);
    if (watch < 0) return std::nullopt;
    return watch;
}

void FolderChanges::unwatch(int watch) {
    if (fd_ >= 0) ::inotify_rm_watch(fd_, watch);
}

FolderChanges::Drained FolderChanges::drain() {
    Drained drained;
    if (fd_ < 0) return drained;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // EAGAIN: the queue is empty. Any other failure: what was queued is unknown.
            if (n < 0 && errno != EAGAIN) drained.lost = true;
            return drained;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW)
                drained.lost = true;
            else if (event->mask & IN_IGNORED)
                drained.ended.push_back(event->wd);
            else
                drained.changed.push_back(event->wd);
        }
    }
}

bool reports_every_change(int fd) {
    struct statfs about;
    if (::fstatfs(fd, &about) != 0) return false;
    switch (static_cast<long>(about.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace corvila::platform
