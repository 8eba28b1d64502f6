#pragma once
// Extension tests of the metadata views: a path's extension, lower-cased with full
// Unicode lower-casing, against lower-case items without the dot.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace corvila::meta {

using ExtensionSet = std::unordered_set<std::string>;

// The lower-cased extension of the last component of `path`; none when it has none
// ("a", ".profile", "/").
std::optional<std::string> lowered_extension(std::string_view path);
// The same written into `buffer`, which the caller keeps across paths so that most
// cost no allocation; the view is into `buffer`.
std::optional<std::string_view> lowered_extension(std::string_view path, std::string& buffer);

// `item` as a set member: trimmed of Unicode white space and lower-cased; "" for a blank.
std::string extension_item(std::string_view item);

// True when the lower-cased extension of `path` is in `set`.
bool extension_in(const ExtensionSet& set, std::string_view path);

} // namespace corvila::meta
