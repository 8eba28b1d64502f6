#pragma once
// Reading a tool's arguments. Every reader looks its member up by exact name in an
// object; the caller passes an empty object for arguments that were not one.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::mcp {

using ToolArgs = nlohmann::ordered_json;

// A string member, trimmed of Unicode white space; nothing when absent, not a string or
// blank.
std::optional<std::string> text_arg(const ToolArgs& args, std::string_view name);

// As text_arg, else BadRequest "`{name}` is required".
std::string required_arg(const ToolArgs& args, std::string_view name);

// "~" and "~/…" against HOME (its trailing "/" dropped), then trailing "/" removed ("/"
// stays). BadRequest "`{name}` must be an absolute path (got \"{text}\")" for anything
// not absolute, "~bob" included; Internal when HOME is needed and unset.
std::string resolve_path_arg(std::string_view text, std::string_view name);

// The required member "path", resolved.
std::string path_arg(const ToolArgs& args);

// A boolean member; nothing otherwise.
std::optional<bool> bool_arg(const ToolArgs& args, std::string_view name);

// A non-negative integer member, 0 raised to 1 and capped at `maximum`; `fallback` for
// anything else (floats such as 5.0 included).
std::uint64_t int_arg(const ToolArgs& args, std::string_view name, std::uint64_t fallback, std::uint64_t maximum);

// A non-negative integer member; nothing otherwise.
std::optional<std::uint64_t> u64_arg(const ToolArgs& args, std::string_view name);

// An integer member in the signed 64-bit range; nothing otherwise.
std::optional<std::int64_t> i64_arg(const ToolArgs& args, std::string_view name);

// An array (its strings, and its signed 64-bit integers as decimal text) or one string
// split at ","; each text trimmed, blanks dropped, order and repeats kept.
std::vector<std::string> string_list_arg(const ToolArgs& args, std::string_view name);

// The items joined with ","; nothing for an empty list.
std::optional<std::string> join_list(const std::vector<std::string>& items);

// An RFC 3339 time as given, or a date YYYY-MM-DD as "YYYY-MM-DDT00:00:00Z"; BadRequest
// "`{name}` must be a date (YYYY-MM-DD) or an RFC 3339 time" for other text.
std::optional<std::string> date_or_time_arg(const ToolArgs& args, std::string_view name);

// A date YYYY-MM-DD, or the date written in an RFC 3339 time; BadRequest "`{name}` must
// be a date (YYYY-MM-DD)" for other text.
std::optional<std::string> date_arg(const ToolArgs& args, std::string_view name);

enum class PeopleMatch { any, all };

// "people_match": absent or "any" is any, "all" is all; BadRequest otherwise.
PeopleMatch people_match_arg(const ToolArgs& args);

} // namespace corvila::mcp
