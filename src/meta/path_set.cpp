/*
 * Keeps path texts in large blocks, finds views of them by hash, and merges sorted path lists. The
 * arena owns the characters while the hash table and the sorted list hold views, so the storage
 * behind a view must outlive its holder. A union takes the old list out of its target when
 * constructed, interleaves it with the added texts, and leaves the target complete only after
 * finish().
 */
#include "meta/path_set.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace corvila::meta {

namespace {
constexpr std::size_t BLOCK = 1 << 20;
}

std::string_view TextArena::store(std::string_view text) {
    if (text.empty()) return {"", 0};
    if (capacity_ - used_ < text.size()) {
        // The rest of the previous block is given up instead of moving its texts, which would end
        // the views already handed out. A text longer than BLOCK gets a block of exactly its own
        // size.
        capacity_ = std::max(BLOCK, text.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
}

} // namespace corvila::meta

namespace corvila::meta {

std::uint64_t PathViews::hash_of(std::string_view text) {
    const std::uint64_t h = std::hash<std::string_view>{}(text);
    return h ? h : 1; // 0 marks an empty slot
}

const std::string_view* PathViews::find(std::string_view text) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t hash = hash_of(text);
    const std::size_t mask = slots_.size() - 1;
    // The probe ends because at least half the slots stay empty; in a full table an absent text
    // would loop forever.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.hash == 0) return nullptr;
        if (slot.hash == hash && slot.text == text) return &slot.text;
    }
}

void PathViews::reserve(std::size_t count) {
    std::size_t wanted = 16;
    // Doubling keeps the size a power of two, which the masks rely on: a count of 100 gives 256
    // slots.
    while (wanted < count * 2)
        wanted *= 2;
    if (wanted <= slots_.size()) return;
    std::vector<Slot> old(wanted);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.hash == 0) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].hash != 0)
            i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

// reserve() makes room for twice its argument, so passing the slot count doubles the table: 16
// slots become 32.
void PathViews::grow() { reserve(slots_.empty() ? 8 : slots_.size()); }

} // namespace corvila::meta

namespace corvila::meta {

SortedUnion::SortedUnion(SortedPaths& into) : into_(into) {
    before_.swap(into_.paths);
    into_.paths.reserve(before_.size());
}

void SortedUnion::add(std::string_view text) {
    std::vector<std::string_view>& out = into_.paths;
    while (next_ < before_.size() && before_[next_] < text)
        out.push_back(before_[next_++]);
    if (next_ < before_.size() && before_[next_] == text) {
        out.push_back(before_[next_++]);
        return;
    }
    // Only a repeat of the last path is caught here. With a and c held, adding b and then a gives
    // a, b, a; finish() appends c, sorts, and drops the second a.
    if (!out.empty() && text <= out.back()) {
        if (text == out.back()) return;
        in_order_ = false;
    }
    out.push_back(into_.arena.store(text));
}

void SortedUnion::finish() {
    std::vector<std::string_view>& out = into_.paths;
    out.insert(out.end(), before_.begin() + static_cast<std::ptrdiff_t>(next_), before_.end());
    before_.clear();
    next_ = 0;
    if (in_order_) return;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

} // namespace corvila::meta
