/*
 * Gathers the home screen's figures and writes them as JSON. One pass over the paths that have any
 * metadata gives the counts per kind, and the sizes reported with those paths give the totals;
 * ratings and bookmarks have their own queries. read_home_stats fills by_type by position in
 * file_kinds() and write_json names the slots by the same positions, so both depend on that order.
 */
#include "meta/home_stats.hpp"

#include "db/answered.hpp"
#include "db/connection.hpp"
#include "meta/extensions.hpp"
#include "meta/file_kinds.hpp"
#include "meta/search.hpp"

#include <array>
#include <string>

namespace corvila::meta {

namespace {

HomeStats read_home_stats(db::Connection& c) {
    db::Transaction read(c); // one snapshot: the figures agree with each other
    HomeStats stats;
    // Running sizes of the path set as each source is merged in. If the first three are 3, 5 and
    // 6, then 3 paths are tagged and 6 have a tag, a group or a rating.
    std::array<std::size_t, 5> sizes_after{};
    std::string buffer;
    for (const std::string_view path : paths_with_any_metadata(c, sizes_after).paths) {
        const auto ext = lowered_extension(path, buffer);
        if (!ext) continue;
        // A path with no extension or an unlisted one counts in total_indexed but in no kind, so
        // by_type can add up to less than the total.
        if (const auto kind = file_kind_of_extension(*ext)) ++stats.by_type[*kind];
    }
    stats.total_indexed = sizes_after[4];
    // Tags come first, then groups, then ratings.
    stats.tagged_count = static_cast<std::int64_t>(sizes_after[0]);
    stats.with_metadata = sizes_after[2];

    for (const auto& row :
         c.query("SELECT rating, COUNT(*) as count FROM file_ratings GROUP BY rating ORDER BY rating")) {
        stats.rating_breakdown.push_back({row.get<std::int64_t>("rating"), row.get<std::int64_t>("count")});
        // Summing the groups saves another query: two ratings of 4 and three of 5 make 5.
        stats.rated_count += stats.rating_breakdown.back().count;
    }
    stats.bookmarked_count = c.query_one("SELECT COUNT(*) FROM bookmarks").get<std::int64_t>(0);
    read.commit();
    return stats;
}

} // namespace

awaitable<HomeStats> home_stats(db::Pool& pool) {
    co_return co_await db::with_answered_errors(pool, [](db::Connection& c) { return read_home_stats(c); });
}

void write_json(http::JsonWriter& out, const HomeStats& stats) {
    out.begin_object();
    out.key("total_indexed");
    out.value(stats.total_indexed);
    out.key("with_metadata");
    out.value(stats.with_metadata);
    out.key("by_type");
    out.begin_object();
    const auto kinds = file_kinds();
    // Writes every kind, those with a count of 0 included.
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        out.key(kinds[i].name);
        out.value(stats.by_type[i]);
    }
    out.end_object();
    out.key("tagged_count");
    out.value(stats.tagged_count);
    out.key("rated_count");
    out.value(stats.rated_count);
    out.key("rating_breakdown");
    out.begin_array();
    for (const RatingCount& r : stats.rating_breakdown) {
        out.begin_object();
        out.key("rating");
        out.value(r.rating);
        out.key("count");
        out.value(r.count);
        out.end_object();
    }
    out.end_array();
    out.key("bookmarked_count");
    out.value(stats.bookmarked_count);
    out.end_object();
}

} // namespace corvila::meta
