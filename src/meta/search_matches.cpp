// The database side of the metadata search: the universe, each filter's paths merged
// into one candidate set, the extension filter, the first paths in byte order and their
// ratings. Every statement's rows go straight from SQLite's buffers into the sets, and
// the universe's, which its path indexes give in byte order, are merged, never hashed.
#include "db/in_list.hpp"
#include "error/app_error.hpp"
#include "fs/names.hpp"
#include "fs/text.hpp"
#include "meta/ratings.hpp"
#include "meta/search_parts.hpp"
#include "util/utf8.hpp"

#include <algorithm>

namespace corvila::meta {

using search_detail::Criteria;
using search_detail::Matches;

namespace {
// Each table's path index gives its paths in byte order, so uniting them is one merge;
// another order the planner may choose gives the same set, only slower.
constexpr std::array<const char*, 5> UNIVERSE_STATEMENTS = {
    "SELECT DISTINCT path FROM file_tags", "SELECT DISTINCT path FROM file_groups",
    "SELECT DISTINCT path FROM file_ratings", "SELECT DISTINCT path FROM file_comments",
    "SELECT DISTINCT path FROM indexed_files"};
// The same, stepped side by side where only the first paths are wanted: then the order
// must be certain (text sorts by its bytes), and the index walk gives it as it is.
constexpr std::array<const char*, 5> ORDERED_UNIVERSE_STATEMENTS = {
    "SELECT DISTINCT path FROM file_tags ORDER BY path", "SELECT DISTINCT path FROM file_groups ORDER BY path",
    "SELECT DISTINCT path FROM file_ratings ORDER BY path", "SELECT DISTINCT path FROM file_comments ORDER BY path",
    "SELECT DISTINCT path FROM indexed_files ORDER BY path"};
} // namespace

SortedPaths paths_with_any_metadata(db::Connection& c, std::array<std::size_t, 5>& sizes_after) {
    SortedPaths universe;
    for (std::size_t i = 0; i < UNIVERSE_STATEMENTS.size(); ++i) {
        SortedUnion add(universe);
        c.for_each_row(UNIVERSE_STATEMENTS[i], [&add](const db::RowView& row) { add.add(row.text(0)); });
        add.finish();
        sizes_after[i] = universe.size();
    }
    return universe;
}

SortedPaths paths_with_any_metadata(db::Connection& c) {
    std::array<std::size_t, 5> sizes_after{};
    return paths_with_any_metadata(c, sizes_after);
}

namespace search_detail {

namespace {

std::vector<db::Param> params_of(const std::vector<std::string>& items) {
    std::vector<db::Param> out;
    out.reserve(items.size());
    for (const auto& item : items)
        out.push_back(db::to_param(item));
    return out;
}

std::vector<db::Param> params_of(const std::vector<std::int64_t>& items) {
    std::vector<db::Param> out;
    out.reserve(items.size());
    for (const auto item : items)
        out.push_back(db::to_param(item));
    return out;
}

// The paths of an IN statement, united over the chunks it may run in.
template <typename T>
PathViews paths_in(db::Connection& c, std::string_view pattern, const std::vector<T>& items, TextArena& arena) {
    PathViews set;
    const auto params = params_of(items);
    db::for_each_row_in(c, pattern, params, [&](const db::RowView& row) { add_path(set, arena, row.text(0)); });
    return set;
}

template <typename... A>
void add_paths(db::Connection& c, std::string_view sql, PathViews& set, TextArena& arena, const A&... args) {
    c.for_each_row(
        sql, [&](const db::RowView& row) { add_path(set, arena, row.text(0)); }, args...);
}

// The intersection of two sets, walking the smaller.
PathViews both_of(const PathViews& a, const PathViews& b) {
    const PathViews& small = a.size() <= b.size() ? a : b;
    const PathViews& large = a.size() <= b.size() ? b : a;
    PathViews out;
    out.reserve(small.size());
    for (const std::string_view path : small)
        if (large.contains(path)) out.insert(path);
    return out;
}

void narrow(std::optional<PathViews>& filtered, PathViews&& next) {
    filtered = filtered ? both_of(*filtered, next) : std::move(next);
}

// The universe's first paths in byte order that pass the extension filter, up to the
// limit, and whether more pass. Its five statements step side by side, the least path
// taken each time, so only as much of each table is read as the answer needs.
bool first_of_universe(db::Connection& c, const Criteria& k, TextArena& arena, std::vector<std::string_view>& list) {
    struct Head {
        db::Connection::Cursor rows;
        std::string_view path;
        bool live;
    };
    std::vector<Head> heads;
    heads.reserve(ORDERED_UNIVERSE_STATEMENTS.size());
    for (const char* sql : ORDERED_UNIVERSE_STATEMENTS) {
        Head head{c.cursor(sql), {}, false};
        if ((head.live = head.rows.next())) head.path = head.rows.row().text(0);
        heads.push_back(std::move(head));
    }
    const bool by_extension = !k.dirs_only && !k.extensions.empty();
    std::string least; // a copy: stepping a head ends its view
    for (;;) {
        const Head* next = nullptr;
        for (const Head& head : heads)
            if (head.live && (!next || head.path < next->path)) next = &head;
        if (!next) return false;
        least.assign(next->path);
        if (!by_extension || extension_in(k.extensions, least)) {
            if (list.size() == METADATA_SEARCH_LIMIT) return true;
            list.push_back(arena.store(least));
        }
        for (Head& head : heads)
            if (head.live && head.path == least && (head.live = head.rows.next())) head.path = head.rows.row().text(0);
    }
}

} // namespace

bool starts_from_universe(const Criteria& k) {
    if (!k.words.empty()) return true;
    if (!k.tags.empty() || !k.groups.empty() || !k.ratings.empty() || k.min_rating || !k.people.empty()) return false;
    if (!k.extensions.empty() || k.dirs_only || k.time_bound() || k.size_bound()) return true;
    throw AppError::bad_request("at least one search filter is required");
}

// Any word in a tag, the group or a comment (SQL LIKE, the word's "%" and "_" kept as
// wildcards); the name test is the universe's.
FilterSets read_filter_sets(db::Connection& c, const Criteria& k) {
    FilterSets out;
    TextArena& arena = out.arena;
    for (const std::string& word : k.words) {
        const std::string pattern = "%" + word + "%";
        add_paths(c, "SELECT DISTINCT path FROM file_tags WHERE tag LIKE ?", out.worded, arena, pattern);
        add_paths(c, "SELECT DISTINCT path FROM file_groups WHERE group_name LIKE ?", out.worded, arena, pattern);
        add_paths(c, "SELECT DISTINCT path FROM file_comments WHERE body LIKE ?", out.worded, arena, pattern);
    }
    std::optional<PathViews>& filtered = out.filtered;
    if (!k.tags.empty())
        narrow(filtered, paths_in(c, "SELECT DISTINCT path FROM file_tags WHERE tag IN ({})", k.tags, arena));
    if (!k.groups.empty())
        narrow(filtered,
               paths_in(c, "SELECT DISTINCT path FROM file_groups WHERE group_name IN ({})", k.groups, arena));
    if (!k.ratings.empty())
        narrow(filtered, paths_in(c, "SELECT path FROM file_ratings WHERE rating IN ({})", k.ratings, arena));
    if (k.min_rating) {
        PathViews set;
        add_paths(c, "SELECT path FROM file_ratings WHERE rating >= ?", set, arena, *k.min_rating);
        narrow(filtered, std::move(set));
    }
    if (!k.people.empty()) {
        constexpr const char* PEOPLE = "SELECT DISTINCT path FROM faces WHERE person_id IN ({})";
        if (!k.people_all) {
            narrow(filtered, paths_in(c, PEOPLE, k.people, arena));
        } else {
            for (const std::string& person : k.people)
                narrow(filtered, paths_in(c, PEOPLE, std::vector<std::string>{person}, arena));
        }
    }
    return out;
}

// Names are lowered one at a time into one buffer, each tested against every word.
UniverseSets read_universe(db::Connection& c, const Criteria& k) {
    UniverseSets out;
    out.all = paths_with_any_metadata(c);
    if (k.words.empty()) return out;
    std::vector<std::string> words;
    for (const std::string& word : k.words)
        words.push_back(fs::unicode_lower(word));
    std::string lowered;
    for (const std::string_view path : out.all.paths) {
        const auto name = fs::last_component(path);
        if (!name || !util::is_valid_utf8(*name)) continue;
        fs::unicode_lower_into(*name, lowered);
        for (const std::string& word : words)
            if (lowered.find(word) != std::string::npos) {
                out.named.push_back(path);
                break;
            }
    }
    return out;
}

void choose_matches(db::Connection& c, const Criteria& k, Matches& out) {
    std::optional<PathViews> candidates = std::move(out.filters.filtered);
    if (!k.words.empty()) {
        PathViews& worded = out.filters.worded;
        for (const std::string_view path : out.universe.named)
            worded.insert(path);
        narrow(candidates, std::move(worded));
    }

    std::vector<std::string_view>& list = out.paths;
    if (candidates) {
        const bool by_extension = !k.dirs_only && !k.extensions.empty();
        list.reserve(candidates->size());
        for (const std::string_view path : *candidates)
            if (!by_extension || extension_in(k.extensions, path)) list.push_back(path);
        out.truncated = list.size() > METADATA_SEARCH_LIMIT;
        const auto shown = list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), METADATA_SEARCH_LIMIT));
        std::partial_sort(list.begin(), shown, list.end());
        list.erase(shown, list.end());
    } else {
        out.truncated = first_of_universe(c, k, out.filters.arena, list);
    }

    out.ratings.assign(list.size(), std::nullopt);
    if (list.empty()) return;
    std::vector<db::Param> params;
    params.reserve(list.size());
    for (const std::string_view path : list)
        params.push_back(db::to_param(path));
    RatingMap ratings;
    read_ratings_of_paths(c, params, ratings);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (const auto at = ratings.find(list[i]); at != ratings.end()) out.ratings[i] = at->second;
}

} // namespace search_detail
} // namespace corvila::meta
