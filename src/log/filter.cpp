/*
 * Turns filter text into an ordered list of target prefixes with levels, and looks targets up in
 * it. Parsing cuts the text at commas, reads each entry into a Parsed that holds either a
 * directive or an error, and sorts the valid ones longest first. The lookup depends on that order,
 * since it stops at the first prefix that fits.
 */
#include "log/filter.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace corvila::log {
namespace {

constexpr std::array<std::pair<std::string_view, Level>, 6> kLevelNames{{
    {"trace", Level::trace},
    {"debug", Level::debug},
    {"info", Level::info},
    {"warn", Level::warn},
    {"error", Level::error},
    {"off", Level::off},
}};

std::string_view trim_blanks(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // For " info " the first index is 1 and the last is 4, giving 4 characters.
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // This form of std::equal also compares lengths, so "inf" doesn't pass for "info". Only ASCII
    // letters are folded, whatever the locale.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Level names are accepted in any letter case, as "INFO" meant as a target would
// silently match nothing.
std::optional<Level> level_named(std::string_view name) {
    for (const auto& [text, level] : kLevelNames)
        if (equals_ignoring_case(name, text)) return level;
    return std::nullopt;
}

struct Parsed {
    std::string target;
    Level level = Level::trace;
    std::string error; // set when the directive is invalid
};

Parsed parse_directive(std::string_view d) {
    const auto eq = d.find('=');
    if (eq == std::string_view::npos) {
        if (auto level = level_named(d)) return {"", *level, {}};
        // A lone word that names no level counts as a target, so "verbose" brings no notice.
        return {std::string(d), Level::trace, {}};
    }
    const auto target = trim_blanks(d.substr(0, eq));
    const auto level_text = trim_blanks(d.substr(eq + 1));
    // The split was made at the first '=', so "a=b=info" leaves "b=info" here.
    if (level_text.find('=') != std::string_view::npos) return {{}, {}, "more than one '='"};
    if (target.empty()) return {{}, {}, "no target before '='"};
    if (level_text.empty()) return {{}, {}, "no level after '='"};
    auto level = level_named(level_text);
    if (!level) return {{}, {}, "unknown level \"" + std::string(level_text) + "\""};
    return {std::string(target), *level, {}};
}

} // namespace

Filter::Filter() : directives_{{"", Level::error}} {}

Filter Filter::off() {
    Filter f;
    f.directives_ = {{"", Level::off}};
    return f;
}

Filter Filter::parse(std::string_view text, std::vector<std::string>& notices) {
    std::vector<std::pair<std::string, Level>> found;
    while (true) {
        const auto comma = text.find(',');
        // With no comma left, comma is npos and substr takes the whole rest.
        const auto entry = trim_blanks(text.substr(0, comma));
        if (!entry.empty()) {
            auto parsed = parse_directive(entry);
            if (parsed.error.empty()) {
                // A later directive for the same target replaces the earlier one.
                std::erase_if(found, [&](const auto& d) { return d.first == parsed.target; });
                found.emplace_back(std::move(parsed.target), parsed.level);
            } else {
                notices.push_back("ignoring directive \"" + std::string(entry) + "\": " + parsed.error);
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    Filter f;
    if (found.empty()) return f;
    // This order puts "" last, where it serves as the fallback. With
    // "info,qx_corvila_lib::db=debug", the target "qx_corvila_lib::db::pool" gets debug and "main"
    // gets info. Targets of equal length differ, so at most one of them can match.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    f.directives_ = std::move(found);
    return f;
}

Level Filter::level_for(std::string_view target) const {
    for (const auto& [prefix, level] : directives_)
        if (target.starts_with(prefix)) return level;
    return Level::off;
}

} // namespace corvila::log
