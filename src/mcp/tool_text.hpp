#pragma once
// How tool results write sizes, times, ratings and long texts for a language model.
#include "meta/path_maps.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::mcp {

using meta::RatingMap;
using meta::TagMap;

// "2024-05-01 10:20" from an RFC 3339 UTC time; "unknown" for none; a text shorter
// than 16 bytes as it is.
std::string short_time(const std::optional<std::string>& time);

// "1023 B", "1.2 KB" … "2048.0 TB": one decimal, rounded from the exact binary value.
std::string human_size(std::uint64_t bytes);

// "★" up to five times; nothing for 0 or less.
std::string stars(std::int64_t rating);

// At most `limit` bytes of `text`, never cutting a UTF-8 character, then a note of how
// many bytes were cut.
std::string truncate_text(std::string text, std::size_t limit);
// The same for a text of `length` bytes of which only `head`, its start, is at hand:
// the whole text when `length` <= `limit`, else at least `limit` + 1 bytes.
std::string truncate_text(std::string head, std::uint64_t length, std::size_t limit);

// Equal once ASCII A-Z are folded to a-z, as SQLite's LOWER compares; other letters
// must match exactly ("ana" is "Ana", "ÁNA" is not "ána").
bool equal_ascii_case(std::string_view a, std::string_view b);

// The items with `separator` between them.
std::string joined(const std::vector<std::string>& items, std::string_view separator);

// "- name/ (folder, modified …)" or "- name (size, modified …)", then the path's stars
// and tags when it has them.
std::string entry_line(std::string_view label, bool is_dir, std::uint64_t size,
                       const std::optional<std::string>& modified_at, const std::string& path, const TagMap& tags,
                       const RatingMap& ratings);

} // namespace corvila::mcp
