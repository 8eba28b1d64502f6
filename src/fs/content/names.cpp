// Content types and cache names: pure functions of the path's bytes.
#include "fs/names.hpp"
#include "fs/content/content.hpp"
#include "fs/text.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <utility>

namespace corvila::fs {

namespace {

// Matches a path's extension against fixed lists, to pick a content type or spot a HEIC photo, and
// names the cached preview of such a photo. Both lookups go through lower_extension, so they treat
// case and missing extensions alike. For the name, heic_path_hash turns the path into a byte
// stream, siphash13 reduces that to 64 bits, and heic_cache_name adds the modification time.
// Nothing is kept between calls.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> CONTENT_TYPES{{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
    {"m4v", "video/x-m4v"},
    {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"aac", "audio/aac"},
    {"flac", "audio/flac"},
    {"m4a", "audio/mp4"},
    {"ogg", "audio/ogg"},
}};

// The extension lower-cased in ASCII; none when absent. No table entry is longer than
// four letters, so longer extensions need no copy.
std::optional<std::string> lower_extension(std::string_view path) {
    const auto ext = extension(path);
    // A longer extension added to the table or to is_heic_photo would never match unless this
    // limit grows too.
    if (!ext || ext->size() > 4) return std::nullopt;
    return ascii_lower(*ext);
}

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                  v3 = 0x7465646279746573ULL;

    // Each step uses results of earlier ones, so their order is part of the hash; changing it
    // would rename every cached preview.
    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// `n` is at most 8, as a larger shift would be undefined; 0 gives 0. The unsigned cast keeps bytes
// from 0x80 up from sign-extending over the higher ones.
std::uint64_t load_le64(const char* p, std::size_t n) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n; ++i)
        word |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    return word;
}

} // namespace

std::string_view content_type_of(std::string_view path) {
    if (const auto ext = lower_extension(path))
        for (const auto& [name, type] : CONTENT_TYPES)
            if (name == *ext) return type;
    return "application/octet-stream";
}

bool is_heic_photo(std::string_view path) {
    const auto ext = lower_extension(path);
    return ext && (*ext == "heic" || *ext == "heif");
}

std::uint64_t siphash13(std::string_view bytes) {
    SipState s;
    const std::size_t whole = bytes.size() & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8)
        s.compress(load_le64(bytes.data() + i, 8));
    // The last word is compressed even when no bytes are left over: 13 bytes give one whole word,
    // then 5 bytes with the length 13 on top.
    s.compress(load_le64(bytes.data() + whole, bytes.size() - whole) | (std::uint64_t(bytes.size() & 0xff) << 56));
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t heic_path_hash(std::string_view path) {
    std::string stream;
    stream.reserve(path.size() + 8);
    std::uint64_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        const auto chunk = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // A leading "." counts, so "./a" and "a" hash differently.
        if (!chunk.empty() && !(start > 0 && chunk == ".")) {
            stream.append(chunk);
            // Keeps "/a/b" apart from "/ab", whose chunk bytes are the same: the counts end as
            // 0x5000000000000000 and 0x8000000000000000.
            count = std::rotr(count + chunk.size(), 2);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    for (int i = 0; i < 8; ++i)
        stream += static_cast<char>((count >> (8 * i)) & 0xff);
    return siphash13(stream);
}

std::string heic_cache_name(std::string_view path, std::optional<FileTime> modified) {
    // A photo modified in a later second gets a new name, so its old preview is not reused;
    // changes within one second share a name.
    const std::int64_t seconds = modified && modified->sec > 0 ? modified->sec : 0;
    return fmt::format("{:x}_{}.jpg", heic_path_hash(path), seconds);
}

} // namespace corvila::fs
