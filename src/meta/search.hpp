#pragma once
// The metadata search: paths found by what the database knows about them, narrowed by
// the database, and only then looked at on disk.
#include "db/pool.hpp"
#include "http/json_stream.hpp"
#include "http/readers/describe.hpp"
#include "meta/path_set.hpp"
#include "runtime/asio.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvila::meta {

// What to look for; every field may be absent. Lists are comma text, times RFC 3339
// text, sizes bytes.
struct MetadataSearchQuery {
    std::optional<std::string> terms;  // words, any of which may match
    std::optional<std::string> tags;   // exact tag names
    std::optional<std::string> groups; // exact group names
    std::optional<std::string> ratings;
    std::optional<std::int64_t> min_rating;
    std::optional<std::string> people; // person ids
    bool people_all = false;           // every listed person, not any
    std::optional<std::string> extensions;
    bool dirs_only = false;
    std::optional<std::string> modified_after;
    std::optional<std::string> modified_before;
    std::optional<std::uint64_t> min_size;
    std::optional<std::uint64_t> max_size;
};

struct MetadataSearchEntry {
    std::string name; // as text: invalid UTF-8 replaced
    std::string path; // as stored
    bool is_dir = false;
    std::uint64_t size = 0; // 0 for a folder
    std::optional<std::string> created_at;
    std::optional<std::string> modified_at;
    std::optional<std::int64_t> rating;

    friend bool operator==(const MetadataSearchEntry&, const MetadataSearchEntry&) = default;
};

struct MetadataSearchResponse {
    std::vector<MetadataSearchEntry> entries; // in byte order of path
    bool truncated = false;                   // more paths matched than were looked at
};

// At most this many matching paths are looked at on disk.
inline constexpr std::size_t METADATA_SEARCH_LIMIT = 1000;

// BadRequest "at least one search filter is required" when nothing is asked for; a
// database failure as its AppError. Writes nothing.
awaitable<MetadataSearchResponse> run_metadata_search(db::Pool& pool, MetadataSearchQuery query);

// The search universe: every path with a tag, a group, a rating or a comment, or on
// the index list, in byte order. `sizes_after` gets the count of distinct paths after
// each statement (tags, groups, ratings, comments, index list).
SortedPaths paths_with_any_metadata(db::Connection& c);
SortedPaths paths_with_any_metadata(db::Connection& c, std::array<std::size_t, 5>& sizes_after);

void write_json(http::JsonWriter& out, const MetadataSearchResponse& response);

} // namespace corvila::meta

namespace corvila::http {

template <> struct Describe<meta::MetadataSearchQuery> {
    using Q = meta::MetadataSearchQuery;
    static constexpr std::string_view name = "MetadataSearchQuery";
    static constexpr auto fields =
        std::make_tuple(field("terms", &Q::terms), field("tags", &Q::tags), field("groups", &Q::groups),
                        field("ratings", &Q::ratings), field("min_rating", &Q::min_rating), field("people", &Q::people),
                        field("people_all", &Q::people_all).or_default(), field("extensions", &Q::extensions),
                        field("dirs_only", &Q::dirs_only).or_default(), field("modified_after", &Q::modified_after),
                        field("modified_before", &Q::modified_before), field("min_size", &Q::min_size),
                        field("max_size", &Q::max_size));
};

} // namespace corvila::http
