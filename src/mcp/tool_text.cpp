/*
 * Turns file facts into the short texts that tools answer with. entry_line builds one listing line
 * out of the time, size, star and list helpers, while truncate_text limits a finished text. None
 * of the functions keeps state between calls.
 */
#include "mcp/tool_text.hpp"

#include <algorithm>
#include <cstdio>

namespace corvila::mcp {

std::string short_time(const std::optional<std::string>& time) {
    if (!time) return "unknown";
    if (time->size() < 16) return *time;
    std::string out = time->substr(0, 16);
    std::replace(out.begin(), out.end(), 'T', ' ');
    return out;
}

// The unit is chosen before rounding: 1536 gives "1.5 KB", and 1048575, just under a megabyte,
// gives "1024.0 KB". The loop stops at TB, the last unit.
std::string human_size(std::uint64_t bytes) {
    static constexpr const char* UNITS[] = {"B", "KB", "MB", "GB", "TB"};
    double x = static_cast<double>(bytes);
    int unit = 0;
    while (x >= 1024.0 && unit < 4) {
        x *= 0.0009765625; // exact: a power of two
        ++unit;
    }
    if (unit == 0) return std::to_string(bytes) + " B";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f %s", x, UNITS[unit]);
    return buffer;
}

std::string stars(std::int64_t rating) {
    std::string out;
    for (std::int64_t i = 0; i < std::min<std::int64_t>(rating, 5); ++i)
        out += "★";
    return out;
}

std::string truncate_text(std::string text, std::size_t limit) {
    // Read before the move: the order in which arguments are evaluated is not fixed, so a size
    // taken in the call could be that of an emptied string.
    const std::size_t length = text.size();
    return truncate_text(std::move(text), length, limit);
}

std::string truncate_text(std::string head, std::uint64_t length, std::size_t limit) {
    if (length <= limit) return head;
    std::size_t keep = limit;
    // Steps back while the first dropped byte is a UTF-8 continuation byte (10xxxxxx). With limit
    // 4, "abc★d" (7 bytes) would split the star, so keep falls to 3 and the note counts 4.
    while (keep > 0 && (static_cast<unsigned char>(head[keep]) & 0xC0) == 0x80)
        --keep;
    head.resize(keep);
    head += "\n\n[… cut off - " + std::to_string(length - keep) + " more characters]";
    return head;
}

bool equal_ascii_case(std::string_view a, std::string_view b) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal walks `b` for as long as `a` lasts.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

// Stars and tags are looked up by `path`; `label` is only shown. `size` is ignored for a folder.
std::string entry_line(std::string_view label, bool is_dir, std::uint64_t size,
                       const std::optional<std::string>& modified_at, const std::string& path, const TagMap& tags,
                       const RatingMap& ratings) {
    std::string line = "- ";
    line += label;
    if (is_dir)
        line += "/ (folder, modified " + short_time(modified_at) + ")";
    else
        line += " (" + human_size(size) + ", modified " + short_time(modified_at) + ")";
    if (auto it = ratings.find(path); it != ratings.end()) line += " " + stars(it->second);
    if (auto it = tags.find(path); it != tags.end()) line += " [tags: " + joined(it->second, ", ") + "]";
    return line;
}

} // namespace corvila::mcp
