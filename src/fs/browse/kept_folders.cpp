#include "fs/browse/kept_folders.hpp"

#include <algorithm>
#include <utility>

namespace corvila::fs::browse_detail {

namespace {
// A few folders of up to this many names: those an assistant pages through, not a
// copy of the disk.
constexpr std::size_t KEPT_FOLDERS = 4;
constexpr std::size_t KEEP_AT_MOST = 100000;
} // namespace

KeptFolders::Reading::Reading(Reading&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), watch_(other.watch_), since_(other.since_) {}

KeptFolders::Reading::~Reading() {
    if (!owner_) return;
    std::lock_guard lock(owner_->mutex_);
    owner_->release(watch_);
}

KeptFolders::Found KeptFolders::find(int fd, const FolderId& id) {
    std::lock_guard lock(mutex_);
    drain();
    if (const auto it = kept_of(id); it != kept_.end()) {
        if (unchanged(it->watch, it->since)) {
            it->used = ++uses_;
            return {it->names, std::nullopt};
        }
        drop(it);
    }
    if (!platform::reports_every_change(fd)) return {};
    const std::optional<int> watch = changes_.watch(fd);
    if (!watch) return {};
    Watched& watched = watched_[*watch];
    // A number the system ended and gave out again: what was kept under it stays
    // changed, this reading starts afresh.
    watched.ended = false;
    ++watched.users;
    return {nullptr, Reading(*this, *watch, notices_)};
}

void KeptFolders::keep(Reading reading, const FolderId& id, std::shared_ptr<const FolderNames> names) {
    const int watch = reading.watch_;
    const std::uint64_t since = reading.since_;
    reading.owner_ = nullptr; // its use of the watch passes to the kept folder, or ends here
    std::lock_guard lock(mutex_);
    drain();
    if (names->size() > KEEP_AT_MOST || !names->typed() || !unchanged(watch, since)) return release(watch);
    if (const auto same = kept_of(id); same != kept_.end())
        drop(same);
    else if (kept_.size() == KEPT_FOLDERS)
        drop(
            std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.used < b.used; }));
    kept_.push_back(Kept{id, watch, since, ++uses_, std::move(names)});
}

std::vector<KeptFolders::Kept>::iterator KeptFolders::kept_of(const FolderId& id) {
    return std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.id == id; });
}

void KeptFolders::drop(std::vector<Kept>::iterator kept) {
    release(kept->watch);
    kept_.erase(kept);
}

void KeptFolders::drain() {
    const platform::FolderChanges::Drained drained = changes_.drain();
    // Notices of watches let go of since are left aside.
    for (const int watch : drained.changed)
        if (const auto it = watched_.find(watch); it != watched_.end()) it->second.changed_at = ++notices_;
    for (const int watch : drained.ended)
        if (const auto it = watched_.find(watch); it != watched_.end()) {
            it->second.changed_at = ++notices_;
            it->second.ended = true;
        }
    if (drained.lost) lost_at_ = ++notices_;
}

bool KeptFolders::unchanged(int watch, std::uint64_t since) const {
    const auto it = watched_.find(watch);
    return it != watched_.end() && !it->second.ended && it->second.changed_at <= since && lost_at_ <= since;
}

void KeptFolders::release(int watch) {
    const auto it = watched_.find(watch);
    if (it == watched_.end() || --it->second.users > 0) return;
    if (!it->second.ended) changes_.unwatch(watch);
    watched_.erase(it);
}

KeptFolders& kept_folders() {
    // Never destroyed: pool threads may still list folders while the process ends.
    static KeptFolders* const kept = new KeptFolders;
    return *kept;
}

} // namespace corvila::fs::browse_detail
