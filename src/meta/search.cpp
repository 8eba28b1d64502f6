/*
 * Runs a metadata search in stages: criteria from the query, path sets from the database, the
 * chosen paths with their ratings, then a look at each on disk. Matches carries the sets from
 * stage to stage and owns the text its path views point into, so it must live until the disk check
 * is done. The response is built from what passes that check and can be written out as JSON.
 */
#include "meta/search.hpp"

#include "db/answered.hpp"
#include "fs/records.hpp"
#include "fs/task.hpp"
#include "meta/search_parts.hpp"
#include "runtime/both.hpp"

namespace corvila::meta {

awaitable<MetadataSearchResponse> run_metadata_search(db::Pool& pool, MetadataSearchQuery query) {
    using namespace search_detail;
    const Criteria criteria = read_criteria(query);
    // Called only for its exception; the answer itself is dropped.
    starts_from_universe(criteria); // the missing-filter answer before any statement
    Matches matches;
    auto choose = [&criteria, &matches](db::Connection& c) { choose_matches(c, criteria, matches); };
    auto filters = [&criteria](db::Connection& c) { return read_filter_sets(c, criteria); };
    if (criteria.words.empty()) {
        // The filters' statements, or, with none, the universe's first paths.
        auto all = [&filters, &choose, &matches](db::Connection& c) {
            // The order matters: choose_matches takes its candidates out of matches.filters.
            matches.filters = filters(c);
            choose(c);
        };
        co_await db::with_answered_errors(pool, std::move(all));
    } else {
        // The name test needs the whole universe, whose five statements take about as
        // long as the words' own: each side runs on a connection of its own.
        auto universe = [&criteria](db::Connection& c) { return read_universe(c, criteria); };
        // Both sides only read criteria, and each returns sets of its own, so they share nothing
        // that changes while they run together.
        auto first = db::with_answered_errors(pool, std::move(filters));
        auto second = db::with_answered_errors(pool, std::move(universe));
        auto sets = co_await both(std::move(first), std::move(second));
        // Moving the sets keeps their path views valid, because an arena's blocks stay where they
        // are.
        matches.filters = std::move(sets.first);
        matches.universe = std::move(sets.second);
        // This has to wait for both sides, since it joins the paths found by name with those the
        // words found in tags, groups and comments.
        co_await db::with_answered_errors(pool, std::move(choose));
    }

    MetadataSearchResponse response;
    response.truncated = matches.truncated;
    if (matches.paths.empty()) co_return response;
    auto check = [&criteria, &matches] { return check_files(criteria, matches); };
    response.entries = co_await fs::run_blocking(std::move(check));
    co_return response;
}

void write_json(http::JsonWriter& out, const MetadataSearchResponse& response) {
    out.begin_object();
    out.key("entries");
    out.begin_array();
    for (const MetadataSearchEntry& e : response.entries) {
        out.begin_object();
        fs::write_entry_members(out, e.name, e.path, e.is_dir, e.size);
        const auto view = [](const std::optional<std::string>& t) {
            return t ? std::optional<std::string_view>(*t) : std::nullopt;
        };
        fs::write_time_members(out, view(e.created_at), view(e.modified_at));
        out.key("rating");
        out.value(e.rating);
        out.end_object();
    }
    out.end_array();
    out.key("truncated");
    // Decided before the disk check, so it can be true with a short list: of 1500 matches 1000 are
    // looked at, and if 200 of those are gone, 800 entries remain.
    out.value(response.truncated);
    out.end_object();
}

} // namespace corvila::meta
