/*
 * Maps a request path to an embedded entry, names its content type and unpacks its Brotli bytes.
 * Since a missing path is answered with "/index.html", the type has to be taken from the key of
 * the entry found, not from the path requested.
 */
#include "platform/shell/assets.hpp"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace corvila::shell {

// Binary search, so entries out of key order would be missed. lower_bound gives the first key not
// less than the wanted one, which still has to be compared for equality.
const Asset* AssetTable::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Asset& a, std::string_view k) { return a.key < k; });
    return it != entries_.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> unescape_path(std::string_view escaped) {
    // GLib's decoder refuses bad escapes and "%00" alike, which is what a path wants.
    std::unique_ptr<char, decltype(&g_free)> out(
        g_uri_unescape_segment(escaped.data(), escaped.data() + escaped.size(), nullptr), &g_free);
    if (!out) return std::nullopt;
    return std::string(out.get());
}

const Asset* resolve_asset(const AssetTable& table, std::string_view escaped_path) {
    // "/docs" tries "/docs", "/docs.html" and "/docs/index.html" in turn. An undecodable path
    // skips all three and gets the fallback.
    if (auto path = unescape_path(escaped_path)) {
        const std::string& p = *path;
        if (const Asset* hit = table.find(p)) return hit;
        if (const Asset* hit = table.find(p + ".html")) return hit;
        // "/docs/" means "/docs/index.html", not "/docs//index.html".
        const bool slash = !p.empty() && p.back() == '/';
        if (const Asset* hit = table.find(p + (slash ? "index.html" : "/index.html"))) return hit;
    }
    return table.find("/index.html");
}

std::string_view content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> TYPES{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
        {".ttf", "font/ttf"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
    }};
    // Without a slash, npos + 1 wraps to 0 and the whole key is the name. Cutting the directories
    // off first keeps the dot in "/v1.2/readme" from counting as an extension.
    const std::string_view name = key.substr(key.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    // A leading dot marks a hidden file, not an extension: ".json" alone gets the generic type.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    const std::string_view ext = name.substr(dot);
    for (const auto& [suffix, type] : TYPES) {
        // Only the key's side is lower-cased, so suffixes in the table must be written in lower
        // case. ".PNG" matches ".png".
        const bool same =
            suffix.size() == ext.size() && std::equal(suffix.begin(), suffix.end(), ext.begin(),
                                                      [](char a, char b) { return a == g_ascii_tolower(b); });
        if (same) return type;
    }
    return "application/octet-stream";
}

std::optional<std::string> decompress(const Asset& asset) {
    std::string out(asset.raw_size, '\0');
    std::size_t size = out.size();
    // A zero-length output still wants a valid pointer.
    uint8_t empty = 0;
    uint8_t* dest = out.empty() ? &empty : reinterpret_cast<uint8_t*>(out.data());
    // `size` goes in as the room available and comes out as the bytes written. Longer content
    // fails for lack of room; shorter content succeeds and is caught by the comparison.
    if (BrotliDecoderDecompress(asset.compressed_size, asset.data, &size, dest) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.raw_size)
        return std::nullopt;
    return out;
}

} // namespace corvila::shell
