/*
 * Takes a path's extension and lower-cases it, into a new string or into a buffer the caller
 * reuses. Requested items pass through the same lower-casing, so extension_in can test membership
 * by exact comparison.
 */
#include "meta/extensions.hpp"

#include "fs/names.hpp"
#include "fs/text.hpp"
#include "util/utf8.hpp"

namespace corvila::meta {

std::optional<std::string> lowered_extension(std::string_view path) {
    const auto ext = fs::extension(path);
    if (!ext) return std::nullopt;
    return fs::unicode_lower(*ext);
}

std::optional<std::string_view> lowered_extension(std::string_view path, std::string& buffer) {
    const auto ext = fs::extension(path);
    if (!ext) return std::nullopt;
    fs::unicode_lower_into(*ext, buffer);
    return std::string_view(buffer);
}

std::string extension_item(std::string_view item) {
    // Kept in a local because the trimmed text is a view into it.
    const std::string text = util::lossy_utf8(item);
    return fs::unicode_lower(util::trim_unicode_whitespace(text));
}

bool extension_in(const ExtensionSet& set, std::string_view path) {
    const auto ext = lowered_extension(path);
    return ext && set.contains(*ext);
}

} // namespace corvila::meta
