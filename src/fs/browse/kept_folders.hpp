#pragma once
// The names of folders read lately, kept while their folders tell of no change, so that
// a folder shown a page at a time is read from the disk once.
#include "fs/browse/parallel.hpp"
#include "platform/folder_changes/folder_changes.hpp"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace corvila::fs::browse_detail {

// A folder as the system knows it, whatever path led to it.
struct FolderId {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const FolderId&, const FolderId&) = default;
};

class KeptFolders {
public:
    // A reading of a folder's names that may be kept: the folder is watched from before
    // the reading began, so a change made during it is noticed too. Ends with the
    // object unless kept.
    class Reading {
    public:
        Reading(Reading&& other) noexcept;
        Reading& operator=(Reading&&) = delete;
        ~Reading();

    private:
        friend class KeptFolders;
        Reading(KeptFolders& owner, int watch, std::uint64_t since) : owner_(&owner), watch_(watch), since_(since) {}
        KeptFolders* owner_;
        int watch_;
        std::uint64_t since_;
    };

    // The names kept of the folder `id` (open as `fd`) when it has not changed since
    // they were read; else none, and a reading to keep when the folder can be kept.
    struct Found {
        std::shared_ptr<const FolderNames> names;
        std::optional<Reading> reading;
    };
    Found find(int fd, const FolderId& id);

    // Keeps `names`, read during `reading`, unless the folder changed meanwhile.
    void keep(Reading reading, const FolderId& id, std::shared_ptr<const FolderNames> names);

private:
    struct Watched {
        std::uint64_t changed_at = 0; // the last change noticed, on the count of notices
        unsigned users = 0;           // readings and kept folders
        bool ended = false;           // by the system: nothing more will come of it
    };
    struct Kept {
        FolderId id;
        int watch;
        std::uint64_t since; // the names hold for changes noticed up to here
        std::uint64_t used;
        std::shared_ptr<const FolderNames> names;
    };

    std::vector<Kept>::iterator kept_of(const FolderId& id);
    void drop(std::vector<Kept>::iterator kept); // lets go of its watch too
    void drain();
    bool unchanged(int watch, std::uint64_t since) const;
    void release(int watch);

    std::mutex mutex_;
    platform::FolderChanges changes_;
    std::unordered_map<int, Watched> watched_;
    std::vector<Kept> kept_;
    std::uint64_t notices_ = 0; // counts every notice drained
    std::uint64_t lost_at_ = 0; // the last overflow of the queue, on the same count
    std::uint64_t uses_ = 0;
};

// The process's one store: every kept folder is watched through it.
KeptFolders& kept_folders();

} // namespace corvila::fs::browse_detail
