/*
 * Turns the loosely typed JSON arguments of a tool call into checked C++ values. The readers look
 * a name up through `member` and mostly treat a value of the wrong type like a missing one,
 * leaving the caller to apply a default. Errors are thrown where a required text is missing, or
 * where a text is present but is no valid path, date or people_match. Text is trimmed first, and
 * blank text counts as missing. The list readers work as a pair: string_list_arg collects the
 * items, join_list makes them one comma-separated text.
 */
#include "mcp/tool_args.hpp"

#include "error/app_error.hpp"
#include "fs/disks/disks.hpp"
#include "util/rfc3339.hpp"
#include "util/utf8.hpp"

#include <limits>

namespace corvila::mcp {

namespace {

// The pointer leads into `args` and is good only as long as that is. Arguments that are no object,
// such as null, act as if every name were missing.
const ToolArgs* member(const ToolArgs& args, std::string_view name) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
}

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

// nlohmann keeps non-negative integers unsigned and negative ones signed; anything
// beyond 64 bits, and 5.0 or 1e3, is a float.
std::optional<std::uint64_t> non_negative(const ToolArgs* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // is_number_integer also holds for unsigned values, which have returned above; this line is
    // for signed ones, where a negative number must not be converted.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> signed_integer(const ToolArgs& value) {
    // Unsigned has to be tested first, since is_number_integer is true for it as well:
    // 9223372036854775808 would otherwise come out negative instead of being refused.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

void push_trimmed(std::vector<std::string>& out, std::string_view text) {
    const std::string_view trimmed = util::trim_unicode_whitespace(text);
    if (!trimmed.empty()) out.emplace_back(trimmed);
}

} // namespace

std::optional<std::string> text_arg(const ToolArgs& args, std::string_view name) {
    const ToolArgs* value = member(args, name);
    if (!value || !value->is_string()) return std::nullopt;
    const std::string_view trimmed = util::trim_unicode_whitespace(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string required_arg(const ToolArgs& args, std::string_view name) {
    auto text = text_arg(args, name);
    if (!text) throw AppError::bad_request(quoted(name) + " is required");
    return std::move(*text);
}

std::string resolve_path_arg(std::string_view text, std::string_view name) {
    std::string path;
    // Only the caller's own `~` is expanded; "~name" falls through and fails the absolute path
    // check.
    if (text == "~" || text.starts_with("~/")) {
        std::string home = fs::home_dir().path;
        // The rest begins with its own slash: home "/home/me/" and "~/docs/" give
        // "/home/me/docs/", and the last loop drops the final slash.
        while (!home.empty() && home.back() == '/')
            home.pop_back();
        path = home + std::string(text.substr(1));
    } else {
        path = text;
    }
    if (path.empty() || path.front() != '/')
        throw AppError::bad_request(quoted(name) + " must be an absolute path (got \"" + std::string(text) + "\")");
    // Stops at one character, so "/" stays the root. Inner "..", "." and doubled slashes are kept
    // as written.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string path_arg(const ToolArgs& args) { return resolve_path_arg(required_arg(args, "path"), "path"); }

std::optional<bool> bool_arg(const ToolArgs& args, std::string_view name) {
    const ToolArgs* value = member(args, name);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// With fallback 100 and maximum 1000: -5, 2.5 or "7" give 100, 0 gives 1, 5000 gives 1000. The
// fallback itself is not capped.
std::uint64_t int_arg(const ToolArgs& args, std::string_view name, std::uint64_t fallback, std::uint64_t maximum) {
    const auto value = non_negative(member(args, name));
    if (!value) return fallback;
    if (*value == 0) return 1;
    return std::min(*value, maximum);
}

std::optional<std::uint64_t> u64_arg(const ToolArgs& args, std::string_view name) {
    return non_negative(member(args, name));
}

std::optional<std::int64_t> i64_arg(const ToolArgs& args, std::string_view name) {
    const ToolArgs* value = member(args, name);
    if (!value) return std::nullopt;
    return signed_integer(*value);
}

// Takes an array or a comma-separated string, keeping order and duplicates. [" a ", 7, 2.5, null]
// gives "a" and "7"; "a,, b" gives "a" and "b". A string inside an array is not split at its
// commas.
std::vector<std::string> string_list_arg(const ToolArgs& args, std::string_view name) {
    std::vector<std::string> out;
    const ToolArgs* value = member(args, name);
    if (!value) return out;
    if (value->is_array()) {
        for (const auto& item : *value) {
            if (item.is_string()) {
                push_trimmed(out, item.get_ref<const std::string&>());
            } else if (auto number = signed_integer(item)) {
                out.push_back(std::to_string(*number));
            }
        }
    } else if (value->is_string()) {
        std::string_view rest = value->get_ref<const std::string&>();
        for (;;) {
            const std::size_t comma = rest.find(',');
            // Without a comma left, `comma` is npos and substr takes the whole rest, so the last
            // item is added before the loop ends.
            push_trimmed(out, rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

std::optional<std::string> join_list(const std::vector<std::string>& items) {
    if (items.empty()) return std::nullopt;
    std::string out;
    for (const auto& item : items) {
        // The separator depends on `out` having text, so items must not be empty; string_list_arg
        // drops blank ones.
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

std::optional<std::string> date_or_time_arg(const ToolArgs& args, std::string_view name) {
    auto text = text_arg(args, name);
    if (!text) return std::nullopt;
    if (util::parse_rfc3339(*text)) return text;
    // A bare date means its first moment in UTC: "2024-05-01" becomes "2024-05-01T00:00:00Z". A
    // full time passes above with its offset unchanged.
    if (util::parse_date(*text)) return *text + "T00:00:00Z";
    throw AppError::bad_request(quoted(name) + " must be a date (YYYY-MM-DD) or an RFC 3339 time");
}

std::optional<std::string> date_arg(const ToolArgs& args, std::string_view name) {
    auto text = text_arg(args, name);
    if (!text) return std::nullopt;
    if (util::parse_date(*text)) return text;
    // The date as written, in the time's own offset.
    if (util::parse_rfc3339(*text)) return text->substr(0, 10);
    throw AppError::bad_request(quoted(name) + " must be a date (YYYY-MM-DD)");
}

PeopleMatch people_match_arg(const ToolArgs& args) {
    const auto text = text_arg(args, "people_match");
    // The words are compared exactly, so "All" is an error, while a missing or blank value means
    // any.
    if (!text || *text == "any") return PeopleMatch::any;
    if (*text == "all") return PeopleMatch::all;
    throw AppError::bad_request("people_match is \"any\" or \"all\" (got \"" + *text + "\")");
}

} // namespace corvila::mcp
