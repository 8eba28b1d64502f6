#include "meta/home_stats.hpp"

#include "db/answered.hpp"
#include "meta/extensions.hpp"
#include "meta/file_kinds.hpp"
#include "meta/search.hpp"

namespace corvila::meta {

namespace {

HomeStats read_home_stats(db::Connection& c) {
    HomeStats stats;
    PathSet universe = paths_with_any_metadata(c);
    stats.total_indexed = universe.size();
    for (const std::string_view path : universe.paths) {
        const auto ext = lowered_extension(path);
        if (!ext) continue;
        if (const auto kind = file_kind_of_extension(*ext)) ++stats.by_type[*kind];
    }

    // Views into the universe where it holds the path (it always does, unless a row
    // came in between the statements).
    PathViews with;
    with.reserve(universe.size());
    for (const char* sql : {"SELECT DISTINCT path FROM file_tags", "SELECT DISTINCT path FROM file_groups",
                            "SELECT DISTINCT path FROM file_ratings"})
        c.for_each_row(sql, [&](const db::RowView& row) {
            const std::string_view path = row.text(0);
            if (const std::string_view* known = universe.paths.find(path))
                with.insert(*known);
            else
                add_path(with, universe.arena, path);
        });
    stats.with_metadata = with.size();

    stats.tagged_count = c.query_one("SELECT COUNT(DISTINCT path) FROM file_tags").get<std::int64_t>(0);
    stats.rated_count = c.query_one("SELECT COUNT(*) FROM file_ratings").get<std::int64_t>(0);
    stats.bookmarked_count = c.query_one("SELECT COUNT(*) FROM bookmarks").get<std::int64_t>(0);
    for (const auto& row :
         c.query("SELECT rating, COUNT(*) as count FROM file_ratings GROUP BY rating ORDER BY rating"))
        stats.rating_breakdown.push_back({row.get<std::int64_t>("rating"), row.get<std::int64_t>("count")});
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
