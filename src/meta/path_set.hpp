#pragma once
// Sets of paths read from the database: the texts are copied once into big blocks and
// the set holds views of them, so hundreds of thousands of paths cost no allocation each.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace corvila::meta {

// Texts that stay where they were put while the arena lives (moving it included).
class TextArena {
public:
    std::string_view store(std::string_view text);

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;     // of the last block
    std::size_t capacity_ = 0; // of the last block
};

// Distinct views, by open addressing with each slot's hash kept beside its view: a
// lookup in a set of 200,000 paths touches one slot and, on a hash match, one text,
// where node-based sets chase two more pointers.
class PathViews {
    struct Slot {
        std::uint64_t hash = 0; // 0: empty
        std::string_view text;
    };

public:
    class iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(const Slot* at, const Slot* end) : at_(at), end_(end) { skip(); }
        std::string_view operator*() const { return at_->text; }
        iterator& operator++() {
            ++at_;
            skip();
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }

    private:
        void skip() {
            while (at_ != end_ && at_->hash == 0)
                ++at_;
        }
        const Slot* at_ = nullptr;
        const Slot* end_ = nullptr;
    };

    iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
    iterator end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void reserve(std::size_t count);

    // The view held for `text`, or null.
    const std::string_view* find(std::string_view text) const;
    bool contains(std::string_view text) const { return find(text) != nullptr; }
    // Adds `text` itself (it must outlive the set) unless it is held; true when added.
    bool insert(std::string_view text) {
        return insert_made(text, [text] { return text; });
    }
    // Adds the view make() gives for `text` unless `text` is held: one lookup, and a
    // copy only of what is new.
    template <typename Make> bool insert_made(std::string_view text, Make&& make) {
        if ((size_ + 1) * 2 > slots_.size()) grow();
        const std::uint64_t hash = hash_of(text);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.hash == 0) {
                slot = {hash, make()};
                ++size_;
                return true;
            }
            if (slot.hash == hash && slot.text == text) return false;
        }
    }

private:
    static std::uint64_t hash_of(std::string_view text);
    void grow();

    std::vector<Slot> slots_; // a power of two, at most half full
    std::size_t size_ = 0;
};

// Adds `text` to `set` unless it holds it already, copying it into `arena` when new.
inline void add_path(PathViews& set, TextArena& arena, std::string_view text) {
    set.insert_made(text, [&arena, text] { return arena.store(text); });
}

// Distinct paths in byte order (SQLite's BINARY order), with their own storage.
struct SortedPaths {
    TextArena arena;
    std::vector<std::string_view> paths;

    std::size_t size() const { return paths.size(); }
};

// Unites sorted paths with texts that come in byte order, as an indexed ORDER BY gives
// them: one pass over both, so a set of 200,000 paths costs no hashing and no random
// access, and only what is new is copied. A text out of order is still taken; the
// union is then sorted once by finish(), which must come after the last add.
class SortedUnion {
public:
    explicit SortedUnion(SortedPaths& into);
    SortedUnion(const SortedUnion&) = delete;
    SortedUnion& operator=(const SortedUnion&) = delete;

    void add(std::string_view text);
    void finish();

private:
    SortedPaths& into_;
    std::vector<std::string_view> before_;
    std::size_t next_ = 0; // of before_, the first not yet passed on
    bool in_order_ = true;
};

} // namespace corvila::meta
