#pragma once
// The lower-casings of file names. Three are in use and must not be mixed up: ASCII only
// (content types, which extensions convert to JPEG), full Unicode (sort keys, name
// search, search extensions) and none (conflict-free names).
#include <string>
#include <string_view>

namespace corvila::fs {

// A to Z become a to z; every other byte stays.
std::string ascii_lower(std::string_view text);

// The full Unicode lower-case mapping of the root locale, special casings included
// ("İ" becomes "i̇", a final "Σ" becomes "ς"). `text` is UTF-8; invalid sequences
// become U+FFFD first.
std::string unicode_lower(std::string_view text);
// The same into `out`, which the caller reuses: ASCII text costs no allocation once
// `out` has grown to it.
void unicode_lower_into(std::string_view text, std::string& out);

} // namespace corvila::fs
