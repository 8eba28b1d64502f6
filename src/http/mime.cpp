/*
 * Finds the content type for a file name by bisecting a compile-time table of extensions. A lookup
 * cuts the name down to its last path component, takes what follows the last dot, folds it to
 * lower case in a stack buffer and searches for that key. Nothing is allocated, and the views
 * returned point at string literals, so they outlive the call. Every way out without a match gives
 * the same generic binary type.
 */
#include "http/mime.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace corvila::http {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Sorted by extension, lower case. Text types carry no charset: a file's bytes are
// whatever their author wrote.
constexpr auto TYPES = std::to_array<Entry>({
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apng", "image/apng"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eot", "application/vnd.ms-fontobject"},
    {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"ics", "text/calendar"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/x-m4v"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"xz", "application/x-xz"},
    {"zip", "application/zip"},
});

// The bisection relies on byte order, so a row put in the wrong place fails the build here instead
// of being missed at run time. Digits come before letters, and a prefix comes before its longer
// form: "js", "json", "jsonld".
static_assert(std::ranges::is_sorted(TYPES, {}, &Entry::first));

// Longer than any extension in the table.
constexpr std::size_t MAX_EXTENSION = 16;

} // namespace

std::string_view content_type_for(std::string_view name) {
    constexpr std::string_view UNKNOWN = "application/octet-stream";
    // Directories go first, so that a dot in one is not taken for an extension's: "a.d/readme"
    // becomes "readme", which has none.
    if (auto slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return UNKNOWN;
    const std::string_view ext = name.substr(dot + 1);
    // The size bound keeps the copy below inside `lower`; a name ending in a dot leaves an empty
    // extension.
    if (ext.empty() || ext.size() > MAX_EXTENSION) return UNKNOWN;

    char lower[MAX_EXTENSION];
    // Only ASCII letters change, whatever the locale; other bytes are copied as they are.
    std::ranges::transform(ext, lower, [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    const std::string_view key(lower, ext.size());
    auto it = std::ranges::lower_bound(TYPES, key, {}, &Entry::first);
    // lower_bound gives the first entry not less than the key, so equality must still be tested:
    // "jpf" lands on "jpg".
    return it != TYPES.end() && it->first == key ? it->second : UNKNOWN;
}

} // namespace corvila::http
