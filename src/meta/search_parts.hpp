#pragma once
// The pieces of the metadata search, each on its own floor of the work: the query read
// into criteria, the database narrowing, the checks on disk.
#include "db/connection.hpp"
#include "fs/file_time.hpp"
#include "meta/extensions.hpp"
#include "meta/search.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::meta::search_detail {

// A query's fields read once, before anything else.
struct Criteria {
    std::vector<std::string> words; // as typed
    std::vector<std::string> tags;
    std::vector<std::string> groups;
    std::vector<std::int64_t> ratings; // the items that read as integers
    std::optional<std::int64_t> min_rating;
    std::vector<std::string> people;
    bool people_all = false;
    ExtensionSet extensions;
    bool dirs_only = false;
    std::optional<fs::FileTime> modified_after; // when it read as a time
    std::optional<fs::FileTime> modified_before;
    std::optional<std::uint64_t> min_size;
    std::optional<std::uint64_t> max_size;

    bool time_bound() const { return modified_after || modified_before; }
    bool size_bound() const { return min_size || max_size; }
};

Criteria read_criteria(const MetadataSearchQuery& query);

// The items of comma text: trimmed, blanks left out, order and repeats kept.
std::vector<std::string> comma_items(std::string_view text);

// What the database gives for the criteria, in three steps: the filters' statements and
// the universe's, which may run at once on connections of their own, then the first
// paths in byte order with their ratings.
struct FilterSets {
    TextArena arena;                   // the texts of the sets
    PathViews worded;                  // paths with a word in a tag, a group or a comment
    std::optional<PathViews> filtered; // the other filters' sets intersected, when any
};
struct UniverseSets {
    SortedPaths all;
    std::vector<std::string_view> named; // its paths with a word in their name
};
struct Matches {
    FilterSets filters;
    UniverseSets universe;                            // when the search starts from it
    std::vector<std::string_view> paths;              // at most METADATA_SEARCH_LIMIT
    std::vector<std::optional<std::int64_t>> ratings; // by position in `paths`
    bool truncated = false;
};

// Whether the search starts from the universe rather than from the filters' own sets;
// BadRequest "at least one search filter is required" when no filter is in force.
bool starts_from_universe(const Criteria& criteria);

// The statements of the words and the filters, which need no universe.
FilterSets read_filter_sets(db::Connection& c, const Criteria& criteria);
// The universe, and those of its paths whose lower-cased name holds a word.
UniverseSets read_universe(db::Connection& c, const Criteria& criteria);
// Both sides joined, the extension filter, the first paths in byte order, their ratings.
void choose_matches(db::Connection& c, const Criteria& criteria, Matches& matches);

// The entries of the matches that pass the checks on disk, in their order. Blocking.
std::vector<MetadataSearchEntry> check_files(const Criteria& criteria, const Matches& matches);

} // namespace corvila::meta::search_detail
