#pragma once
// The web UI embedded in the executable and how a request path picks its entry. Pure
// functions: no GTK, no display, so they are tested on their own.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvila::shell {

// One embedded file: its key ("/index.html", "/assets/app-1a2b.js"), its bytes as
// Brotli, and the size they decompress to.
struct Asset {
    std::string_view key;
    const unsigned char* data;
    std::size_t compressed_size;
    std::size_t raw_size;
};

// Entries sorted by key, as corvila_embed writes them.
class AssetTable {
public:
    constexpr AssetTable(const Asset* entries, std::size_t count) : entries_(entries, count) {}

    std::span<const Asset> entries() const { return entries_; }
    const Asset* find(std::string_view key) const;

private:
    std::span<const Asset> entries_;
};

// The entry that answers a request for `escaped_path` (as it appears in the URL, still
// percent-encoded): P, else P + ".html", else P + "/index.html", else "/index.html",
// where P is the decoded path. A path that does not decode counts as missing. Null only
// when the table has no "/index.html".
const Asset* resolve_asset(const AssetTable& table, std::string_view escaped_path);

// Percent-decoding of a URL path; nullopt for a malformed escape or an encoded NUL.
std::optional<std::string> unescape_path(std::string_view escaped);

// The Content-Type of an entry, by the extension of its key.
std::string_view content_type_for(std::string_view key);

// The entry's original bytes; nullopt when the blob is corrupt or not of the recorded size.
std::optional<std::string> decompress(const Asset& asset);

} // namespace corvila::shell
