#pragma once
// Notice of changes to the entries of watched folders, through one inotify instance: a
// name made, removed, or moved in or out, the folder itself removed, or its file system
// unmounted. The kernel queues a change's notice before the call that made it returns,
// so a notice of every change made before `drain` begins is there for it to read.
#include <optional>
#include <vector>

namespace corvila::platform {

class FolderChanges {
public:
    FolderChanges();
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // Starts watching the open folder `fd`: its watch number (the same for every
    // descriptor of one folder), or none when it cannot be watched.
    std::optional<int> watch(int fd);
    void unwatch(int watch);

    // The notices queued since the last drain, without waiting for any.
    struct Drained {
        std::vector<int> changed; // watches with a change; a watch may come more than once
        std::vector<int> ended;   // watches the system has ended (folder removed, unmounted)
        bool lost = false;        // the queue overflowed: any folder may have changed
    };
    Drained drain();

private:
    int fd_ = -1;
};

// Whether every change to the folder open as `fd` reaches a watch on it: true on the
// local file systems that keep a folder's entries on this machine alone, false on
// network and user-space (FUSE) ones, whose other clients change them unseen.
bool reports_every_change(int fd);

} // namespace corvila::platform
