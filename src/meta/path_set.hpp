#pragma once
// Sets of paths read from the database: the texts are copied once into big blocks and
// the set holds views of them, so hundreds of thousands of paths cost no allocation each.
#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_set>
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

using PathViews = std::unordered_set<std::string_view>;

// Adds `text` to `set` unless it holds it already, copying it into `arena` when new.
inline void add_path(PathViews& set, TextArena& arena, std::string_view text) {
    if (!set.contains(text)) set.insert(arena.store(text));
}

// Distinct paths with their own storage.
struct PathSet {
    TextArena arena;
    PathViews paths;

    void insert(std::string_view path) { add_path(paths, arena, path); }
    bool contains(std::string_view path) const { return paths.contains(path); }
    std::size_t size() const { return paths.size(); }
};

} // namespace corvila::meta
