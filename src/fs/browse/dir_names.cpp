#include "fs/browse/parallel.hpp"
#include "fs/text.hpp"
#include "runtime/spread.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace corvila::fs::browse_detail {

namespace {
constexpr std::size_t BLOCK = 1024 * 1024;
// Entries that keep one thread busy long enough to be worth starting it. Past a few
// threads the statx calls mostly wait on memory and contend with each other: more
// threads cost CPU time for little gain in wall time.
constexpr std::size_t PER_THREAD = 16384;
constexpr unsigned MAX_THREADS = 4;
} // namespace

unsigned threads_for(std::size_t n) {
    return static_cast<unsigned>(std::min<std::size_t>({n / PER_THREAD + 1, MAX_THREADS, core_count()}));
}

char* FolderNames::room(std::size_t bytes) {
    if (blocks_.empty() || used_ + bytes + 1 > BLOCK) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(BLOCK));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    used_ += bytes;
    at[bytes] = 0; // the block's end, until the next name
    return at;
}

void FolderNames::trim() {
    if (blocks_.empty()) return;
    auto exact = std::make_unique_for_overwrite<char[]>(used_ + 1);
    std::memcpy(exact.get(), blocks_.back().get(), used_ + 1);
    blocks_.back() = std::move(exact);
    used_ = BLOCK; // so that a name added after all would start a block of its own
}

void FolderNames::add(std::string_view name, unsigned char type) {
    // Most names are ASCII: lowered in place, and not stored twice when already lower.
    std::string lowered;
    bool ascii = true, upper = false, escaped = false;
    for (const char c : name) {
        ascii &= static_cast<unsigned char>(c) < 0x80;
        upper |= c >= 'A' && c <= 'Z';
        escaped |= static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
    }
    if (!ascii) lowered = unicode_lower(name);
    const bool apart = ascii ? upper : lowered != name;
    const std::size_t lowered_length = ascii ? name.size() : lowered.size();
    ++count_;
    if (type == DT_UNKNOWN) ++untyped_;
    char* at = room(HEADER + name.size() + 1 + (apart ? lowered_length + 1 : 0));
    at[0] = static_cast<char>(name.size());
    at[1] = static_cast<char>(type);
    const auto stored = static_cast<std::uint16_t>(apart ? lowered_length : 0);
    at[2] = static_cast<char>(stored & 0xFF);
    at[3] = static_cast<char>(stored >> 8);
    at[4] = static_cast<char>(ascii && !escaped);
    char* text = at + HEADER;
    std::memcpy(text, name.data(), name.size());
    text[name.size()] = 0;
    if (!apart) return;
    char* key = text + name.size() + 1;
    if (ascii) {
        for (std::size_t i = 0; i < name.size(); ++i)
            key[i] = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    } else {
        std::memcpy(key, lowered.data(), lowered.size());
    }
    key[lowered_length] = 0;
}

namespace {

// Calls add(name, d_type) for every entry of the open folder `fd` but "." and "..";
// 0, or the errno of the read that failed.
template <typename Add> int each_dir_entry(int fd, Add&& add) {
    // A big buffer: a folder of 100,000 names is read in a few dozen calls.
    constexpr std::size_t BUFFER = 256 * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(BUFFER);
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer.get(), BUFFER);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            add(name, entry->d_type);
        }
    }
}

} // namespace

int read_dir_names(int fd, DirNames& out) {
    return each_dir_entry(fd, [&](const char* name, unsigned char type) {
        out.offsets.push_back(out.arena.size());
        out.types.push_back(type);
        out.arena.append(name, std::strlen(name) + 1);
    });
}

int FolderNames::read(int fd, bool dirs_only) {
    return each_dir_entry(fd, [&](const char* name, unsigned char type) {
        // Only folders can pass the folders-only test; the type from the folder itself
        // spares a statx of every file.
        if (dirs_only && type != DT_DIR && type != DT_UNKNOWN) return;
        add(name, type);
    });
}

} // namespace corvila::fs::browse_detail
