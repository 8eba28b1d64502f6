#pragma once
// Small helpers of the browsing walks: reading a whole folder at once, and how many
// threads share its per-entry work.
#include "fs/file_time.hpp"

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::fs::browse_detail {

// The names of a folder in the order the system delivers them, "." and ".." left out.
struct DirNames {
    std::string arena;                // names, each followed by a NUL
    std::vector<std::size_t> offsets; // where each name starts
    std::vector<unsigned char> types; // d_type of each

    std::size_t size() const { return offsets.size(); }
    const char* name(std::size_t i) const { return arena.data() + offsets[i]; }
    std::string_view name_view(std::size_t i) const {
        const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] - 1 : arena.size() - 1;
        return {arena.data() + offsets[i], end - offsets[i]};
    }
};

// Reads every entry of the open folder `fd`; 0, or the errno of the read that failed.
int read_dir_names(int fd, DirNames& out);

// The lower-cased sort key of a name kept by FolderNames: stored after the name, or
// the name itself (`key_length` 0) when lowering leaves it as it is.
inline std::string_view name_key(const char* name, std::uint8_t name_length, std::uint16_t key_length) {
    return key_length ? std::string_view(name + name_length + 1, key_length) : std::string_view(name, name_length);
}

// One name of a folder as read, with its lower-cased sort key.
struct FolderName {
    const char* name; // NUL-terminated; stays where it is as long as its FolderNames
    std::uint16_t key_length;
    std::uint8_t name_length;
    unsigned char type; // d_type
    bool plain;         // printable ASCII without quote or backslash: JSON holds it as it is
};

// The names of a folder in the order the system delivers them, "." and ".." left out,
// each followed by its sort key when lowering changes it. They are kept in blocks that
// never move or grow, so a huge folder costs little more than its names.
class FolderNames {
public:
    // Reads every entry of the open folder `fd`, only those that may be folders when
    // `dirs_only`; 0, or the errno of the read that failed.
    int read(int fd, bool dirs_only);

    std::size_t size() const { return count_; }
    // Whether the folder gave the type of every name.
    bool typed() const { return untyped_ == 0; }

    // Gives back the room left after the names; nothing may be added after this.
    void trim();

    // Calls fn(const FolderName&) for each name, in read order.
    template <typename Fn> void for_each(Fn&& fn) const {
        for (const auto& block : blocks_)
            for (const char* at = block.get(); *at != 0;) {
                FolderName entry;
                entry.name_length = static_cast<std::uint8_t>(at[0]);
                entry.type = static_cast<unsigned char>(at[1]);
                entry.key_length = static_cast<std::uint16_t>(static_cast<unsigned char>(at[2]) |
                                                              static_cast<unsigned char>(at[3]) << 8);
                entry.plain = at[4] != 0;
                entry.name = at + HEADER;
                fn(entry);
                at = entry.name + entry.name_length + 1 + (entry.key_length ? entry.key_length + 1 : 0);
            }
    }

private:
    static constexpr std::size_t HEADER = 5; // name length, type, key length (2 bytes), plain
    void add(std::string_view name, unsigned char type);
    char* room(std::size_t bytes);

    std::vector<std::unique_ptr<char[]>> blocks_; // each ends with a 0 byte
    std::size_t used_ = 0;                        // bytes of the last block in use
    std::size_t count_ = 0;
    std::size_t untyped_ = 0;
};

// How many threads share per-entry work over `n` entries: one for small folders, more
// as the folder grows, so that threads are not started for work they would not find.
unsigned threads_for(std::size_t n);

} // namespace corvila::fs::browse_detail
