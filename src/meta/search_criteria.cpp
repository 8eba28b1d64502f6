// Reading a metadata search query: words, comma lists, the extension set, ratings and
// time bounds, each read the one way the search compares them.
#include "fs/browse/browse.hpp"
#include "meta/search_parts.hpp"
#include "util/utf8.hpp"

#include <charconv>

namespace corvila::meta::search_detail {

namespace {

// A signed 64-bit decimal integer with an optional sign; none for anything else.
std::optional<std::int64_t> read_integer(std::string_view text) {
    // from_chars reads a minus sign but not a plus, so "+5" loses its sign first. "+-5" is refused
    // here, as it would otherwise read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "5x" stops early and a number beyond 64 bits reports an
    // error, and both give none.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string> optional_items(const std::optional<std::string>& text) {
    return text ? comma_items(*text) : std::vector<std::string>{};
}

std::optional<fs::FileTime> optional_time(const std::optional<std::string>& text) {
    return text ? fs::parse_rfc3339(*text) : std::nullopt;
}

} // namespace

// Splits at commas, trims each piece and drops the blank ones: "a, ,b," gives a and b. Order and
// duplicates are kept. The items are copies, since the repaired text they are cut from ends with
// this call.
std::vector<std::string> comma_items(std::string_view text) {
    const std::string valid = util::lossy_utf8(text);
    std::vector<std::string> items;
    std::string_view rest = valid;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = util::trim_unicode_whitespace(rest.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        // No comma left means the piece just taken was the last; substr with npos had already
        // taken all that remained.
        if (comma == std::string_view::npos) return items;
        rest.remove_prefix(comma + 1);
    }
}

// Turns the query's texts into the lists, numbers and times the other stages compare with. An
// absent list becomes an empty one, which those stages read as no filter of that kind.
Criteria read_criteria(const MetadataSearchQuery& query) {
    Criteria c;
    if (query.terms) {
        // Kept in a variable because the words are split from it and must not outlive it; each is
        // copied into the criteria.
        const std::string valid = util::lossy_utf8(*query.terms);
        for (const std::string_view word : util::split_unicode_whitespace(valid))
            c.words.emplace_back(word);
    }
    c.tags = optional_items(query.tags);
    c.groups = optional_items(query.groups);
    for (const std::string& item : optional_items(query.ratings))
        if (const auto rating = read_integer(item)) c.ratings.push_back(*rating);
    c.min_rating = query.min_rating;
    c.people = optional_items(query.people);
    c.people_all = query.people_all;
    for (const std::string& item : optional_items(query.extensions))
        c.extensions.insert(extension_item(item));
    c.dirs_only = query.dirs_only;
    c.modified_after = optional_time(query.modified_after);
    c.modified_before = optional_time(query.modified_before);
    c.min_size = query.min_size;
    c.max_size = query.max_size;
    return c;
}

} // namespace corvila::meta::search_detail
