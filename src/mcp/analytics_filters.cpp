/*
 * Turns a tool call's arguments into one checked AnalyticsFilters, then derives two outputs from
 * it: a metadata search query and the JSON filters of an event payload. read_analytics_filters
 * must run first, because neither derivation checks the values again. Metadata mode, set by terms,
 * a minimum rating or the user's extensions, decides which filters may be combined and which
 * payload form is built. Names are looked up in the database before the plain values are parsed,
 * so an unknown tag is reported ahead of a bad rating.
 */
#include "mcp/analytics_filters.hpp"

#include "error/app_error.hpp"
#include "fs/text.hpp"
#include "mcp/people_arg.hpp"
#include "mcp/tool_frame.hpp"
#include "mcp/tool_text.hpp"
#include "meta/file_kinds.hpp"
#include "meta/groups.hpp"
#include "meta/tags.hpp"
#include "state/app_state.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace corvila::mcp {

namespace {

// Each name must be one of those in use, byte for byte.
void check_known(const std::vector<std::string>& names, const std::vector<meta::NamedWithCategory>& in_use,
                 const char* what) {
    // The first unknown name ends the check, so the error names just that one.
    for (const auto& name : names) {
        const bool known =
            std::any_of(in_use.begin(), in_use.end(), [&](const meta::NamedWithCategory& n) { return n.name == name; });
        if (!known)
            throw AppError::not_found(std::string("no ") + what + " named \"" + name +
                                      "\" - see list_tags (names are case-sensitive)");
    }
}

// A signed decimal integer, with an optional "+" or "-" in front.
std::optional<std::int64_t> parse_signed(std::string_view text) {
    // std::from_chars accepts a leading "-" but not a "+", so the plus is dropped first: "+4"
    // gives 4.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must reach the end of the text, or "4x" would pass as 4. A number too big for 64
    // bits is caught by the error code.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::int64_t> read_ratings(const ToolArgs& args) {
    std::vector<std::int64_t> ratings;
    for (const auto& item : string_list_arg(args, "ratings")) {
        const auto value = parse_signed(item);
        if (!value || *value < 1 || *value > 5) throw AppError::bad_request("ratings are 1-5 (got \"" + item + "\")");
        // Keeps the order of first mention: "4", "5", "+4" becomes 4, 5.
        if (std::find(ratings.begin(), ratings.end(), *value) == ratings.end()) ratings.push_back(*value);
    }
    return ratings;
}

std::string kind_names() {
    std::string names;
    for (const auto& kind : meta::analytics_kinds()) {
        if (!names.empty()) names += ", ";
        names += kind.name;
    }
    return names;
}

std::vector<std::string> read_types(const ToolArgs& args) {
    std::vector<std::string> types;
    for (const auto& item : string_list_arg(args, "types")) {
        // Lower-casing before both the lookup and the duplicate check lets "Folder" match "folder"
        // and count once. The error still quotes the user's spelling.
        const std::string lower = fs::unicode_lower(item);
        const auto kinds = meta::analytics_kinds();
        if (std::none_of(kinds.begin(), kinds.end(), [&](const meta::FileKind& k) { return k.name == lower; }))
            throw AppError::bad_request("unknown type \"" + item + "\" - one of: " + kind_names());
        if (std::find(types.begin(), types.end(), lower) == types.end()) types.push_back(lower);
    }
    return types;
}

std::vector<std::string> read_extensions(const ToolArgs& args) {
    std::vector<std::string> out;
    for (const auto& item : string_list_arg(args, "extensions")) {
        // Only leading dots go: ".tar.gz" gives "tar.gz". For "..." the search returns npos, which
        // substr would throw on; clamping it to the size gives an empty view, and the next line
        // drops that item.
        const std::string_view bare = std::string_view(item).substr(std::min(item.find_first_not_of('.'), item.size()));
        if (!bare.empty()) out.push_back(fs::unicode_lower(bare));
    }
    return out;
}

// The types' extensions in table order; narrowed to the user's when both give some.
std::vector<std::string> search_extensions(const std::vector<std::string>& types,
                                           const std::vector<std::string>& user) {
    std::vector<std::string> of_types;
    for (const auto& kind : meta::analytics_kinds()) {
        if (std::find(types.begin(), types.end(), kind.name) == types.end()) continue;
        for (const auto extension : kind.extensions)
            of_types.emplace_back(extension);
    }
    // When only one side gives extensions, that side is used whole. With "jpg" and "png" from the
    // types and "png" and "pdf" from the user, only "png" is left.
    if (user.empty()) return of_types;
    if (of_types.empty()) return user;
    std::vector<std::string> both;
    for (auto& extension : of_types)
        if (std::find(user.begin(), user.end(), extension) != user.end()) both.push_back(std::move(extension));
    return both;
}

std::optional<std::string> joined_numbers(const std::vector<std::int64_t>& numbers) {
    std::vector<std::string> texts;
    for (const auto n : numbers)
        texts.push_back(std::to_string(n));
    return join_list(texts);
}

ToolArgs text_or_empty(const std::optional<std::string>& text) { return text.value_or(""); }
ToolArgs text_or_null(const std::optional<std::string>& text) { return text ? ToolArgs(*text) : ToolArgs(nullptr); }
ToolArgs decimal_or_empty(const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : std::string(); }

} // namespace

std::uint64_t kilobytes_to_bytes(std::uint64_t kb) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    // Dividing the maximum tests for overflow without causing it: 18014398509481983 KB can still
    // be multiplied, one more can't. An ordinary 2 KB gives 2048.
    return kb > MAX / 1024 ? MAX : kb * 1024;
}

meta::MetadataSearchQuery analytics_search_query(const AnalyticsFilters& f) {
    meta::MetadataSearchQuery q;
    q.terms = f.terms;
    q.tags = join_list(f.tags);
    q.groups = join_list(f.groups);
    q.ratings = joined_numbers(f.ratings);
    q.min_rating = f.min_rating;
    q.people = join_list(f.people);
    q.people_all = f.people_all;
    q.extensions = join_list(f.search_extensions);
    q.dirs_only = f.folder;
    // The same date in both bounds covers that whole day: "2026-03-01" runs from 00:00:00Z to
    // 23:59:59Z.
    if (f.modified_after) q.modified_after = *f.modified_after + "T00:00:00Z";
    if (f.modified_before) q.modified_before = *f.modified_before + "T23:59:59Z";
    if (f.min_size_kb) q.min_size = kilobytes_to_bytes(*f.min_size_kb);
    if (f.max_size_kb) q.max_size = kilobytes_to_bytes(*f.max_size_kb);
    return q;
}

awaitable<AnalyticsFilters> read_analytics_filters(AppState& state, const std::string& user_id, const ToolArgs& args) {
    AnalyticsFilters f;
    f.tags = string_list_arg(args, "tags");
    f.groups = string_list_arg(args, "groups");
    if (!f.tags.empty()) {
        // The account is checked before the names are read, and the groups below repeat the check
        // for their own read. With no tags given, both steps are skipped.
        co_await check_account(state, user_id);
        const auto in_use = co_await meta::tags_with_categories(*state.pool);
        check_known(f.tags, in_use, "tag");
    }
    if (!f.groups.empty()) {
        co_await check_account(state, user_id);
        const auto in_use = co_await meta::groups_with_categories(*state.pool);
        check_known(f.groups, in_use, "group");
    }
    const std::vector<std::string> people = string_list_arg(args, "people");
    f.people = co_await person_ids(state, user_id, people);
    f.ratings = read_ratings(args);
    f.types = read_types(args);
    // The types hold no duplicates by now, so "folder" given twice still has size 1 and passes,
    // while "folder" beside another kind fails.
    f.folder = std::find(f.types.begin(), f.types.end(), "folder") != f.types.end();
    if (f.folder && f.types.size() > 1)
        throw AppError::bad_request("the \"folder\" type can't be combined with other types");
    f.modified_after = date_arg(args, "modified_after");
    f.modified_before = date_arg(args, "modified_before");
    f.min_size_kb = u64_arg(args, "min_size_kb");
    f.max_size_kb = u64_arg(args, "max_size_kb");
    f.people_all = people_match_arg(args) == PeopleMatch::all;
    f.terms = text_arg(args, "terms");
    f.min_rating = i64_arg(args, "min_rating");
    if (f.min_rating && (*f.min_rating < 1 || *f.min_rating > 5))
        throw AppError::bad_request("min_rating is 1-5 (got " + std::to_string(*f.min_rating) + ")");
    f.extensions = read_extensions(args);

    // Presence counts, not the value: a minimum of 0 KB is still a size filter.
    const bool sizes = f.min_size_kb || f.max_size_kb;
    // The mode depends on terms, min_rating and extensions, so this test must come after all three
    // are read. A type alone doesn't switch it on, although types also lead to search extensions.
    if (f.metadata_mode()) {
        if (!f.ratings.empty() || sizes)
            throw AppError::bad_request("`terms`, `min_rating` and `extensions` can't be combined with `ratings` or "
                                        "the sizes - use min_rating for ratings");
    } else if (f.tags.empty() && f.groups.empty() && f.people.empty() && f.ratings.empty() && f.types.empty() &&
               !f.modified_after && !f.modified_before && !sizes) {
        // people_match is no filter by itself, as it only says how people combine. Metadata mode
        // can't get here, since it already implies a filter.
        throw AppError::bad_request("give at least one filter (or `saved_search`)");
    }
    f.search_extensions = search_extensions(f.types, f.extensions);
    co_return f;
}

ToolArgs payload_filters(const AnalyticsFilters& f) {
    ToolArgs out = ToolArgs::object();
    if (f.metadata_mode()) {
        out["source"] = "metadata";
        out["terms"] = text_or_empty(f.terms);
    }
    out["tags"] = f.tags;
    out["groups"] = f.groups;
    out["people"] = f.people;
    out["peopleAll"] = f.people_all;
    if (f.metadata_mode()) {
        // 0 means no minimum and can't be mistaken for a rating, as the accepted ones start at 1.
        out["minRating"] = f.min_rating.value_or(0);
        out["types"] = f.types;
        // These are the user's own extensions, not the narrowed search_extensions; the types
        // travel separately.
        out["extensions"] = joined(f.extensions, ", ");
        out["modifiedAfter"] = text_or_null(f.modified_after);
        out["modifiedBefore"] = text_or_null(f.modified_before);
    } else {
        out["ratings"] = f.ratings;
        out["types"] = f.types;
        // A missing date is "" in this form but null in the metadata form. Sizes go out as decimal
        // text in kilobytes, so 0 becomes "0" and a missing size "".
        out["dateStart"] = text_or_empty(f.modified_after);
        out["dateEnd"] = text_or_empty(f.modified_before);
        out["sizeFrom"] = decimal_or_empty(f.min_size_kb);
        out["sizeTo"] = decimal_or_empty(f.max_size_kb);
    }
    return out;
}

} // namespace corvila::mcp
