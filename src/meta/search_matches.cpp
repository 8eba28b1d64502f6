// The database side of the metadata search: the universe, each filter's paths merged
// into one candidate set, the extension filter, the first paths in byte order and their
// ratings. Every statement's rows go straight from SQLite's buffers into the sets.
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
constexpr std::array<const char*, 5> UNIVERSE_STATEMENTS = {
    "SELECT DISTINCT path FROM file_tags", "SELECT DISTINCT path FROM file_groups",
    "SELECT DISTINCT path FROM file_ratings", "SELECT DISTINCT path FROM file_comments",
    "SELECT DISTINCT path FROM indexed_files"};
}

PathSet paths_with_any_metadata(db::Connection& c) {
    PathSet set;
    for (const char* sql : UNIVERSE_STATEMENTS)
        c.for_each_row(sql, [&set](const db::RowView& row) { set.insert(row.text(0)); });
    return set;
}

void visit_paths_with_any_metadata(db::Connection& c, const std::function<void(std::string_view)>& visit,
                                   std::array<std::size_t, 5>& sizes_after) {
    PathSet seen;
    const std::size_t last = UNIVERSE_STATEMENTS.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
        c.for_each_row(UNIVERSE_STATEMENTS[i], [&](const db::RowView& row) {
            const std::string_view path = row.text(0);
            if (seen.paths.insert_made(path, [&] { return seen.arena.store(path); })) visit(path);
        });
        sizes_after[i] = seen.size();
    }
    std::size_t size = seen.size();
    c.for_each_row(UNIVERSE_STATEMENTS[last], [&](const db::RowView& row) {
        const std::string_view path = row.text(0);
        if (seen.contains(path)) return;
        ++size;
        visit(path);
    });
    sizes_after[last] = size;
}

namespace search_detail {

namespace {

// The candidate set: unset until the first filter, then the intersection of all.
class Candidates {
public:
    void merge(PathViews&& next) {
        if (!set_) {
            set_ = std::move(next);
            return;
        }
        const bool mine_smaller = set_->size() <= next.size();
        const PathViews& small = mine_smaller ? *set_ : next;
        const PathViews& large = mine_smaller ? next : *set_;
        PathViews both;
        both.reserve(small.size());
        for (const std::string_view path : small)
            if (large.contains(path)) both.insert(path);
        set_ = std::move(both);
    }
    bool is_set() const { return set_.has_value(); }
    const PathViews& get() const { return *set_; }

private:
    std::optional<PathViews> set_;
};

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

// Lower-cased names of the universe's paths, made once for all the words.
struct NamedPath {
    std::string_view path;
    std::string_view lowered_name;
};

std::vector<NamedPath> lowered_names(const PathSet& universe, TextArena& arena) {
    std::vector<NamedPath> out;
    out.reserve(universe.size());
    std::string scratch;
    for (const std::string_view path : universe.paths) {
        const auto name = fs::last_component(path);
        if (!name || !util::is_valid_utf8(*name)) continue;
        fs::unicode_lower_into(*name, scratch);
        out.push_back({path, arena.store(scratch)});
    }
    return out;
}

// Any word in a tag, the group or a comment (SQL LIKE, the word's "%" and "_" kept as
// wildcards), or in the lower-cased file name of a path of the universe.
PathViews word_paths(db::Connection& c, const std::vector<std::string>& words, const PathSet& universe,
                     TextArena& arena) {
    PathViews set;
    std::vector<NamedPath> names;
    bool named = false;
    for (const std::string& word : words) {
        const std::string pattern = "%" + word + "%";
        add_paths(c, "SELECT DISTINCT path FROM file_tags WHERE tag LIKE ?", set, arena, pattern);
        add_paths(c, "SELECT DISTINCT path FROM file_groups WHERE group_name LIKE ?", set, arena, pattern);
        add_paths(c, "SELECT DISTINCT path FROM file_comments WHERE body LIKE ?", set, arena, pattern);
        if (!named) {
            names = lowered_names(universe, arena);
            named = true;
        }
        const std::string lowered = fs::unicode_lower(word);
        for (const NamedPath& n : names)
            if (n.lowered_name.find(lowered) != std::string_view::npos) set.insert(n.path);
    }
    return set;
}

} // namespace

bool starts_from_universe(const Criteria& k) {
    if (!k.words.empty()) return true;
    if (!k.tags.empty() || !k.groups.empty() || !k.ratings.empty() || k.min_rating || !k.people.empty()) return false;
    if (!k.extensions.empty() || k.dirs_only || k.time_bound() || k.size_bound()) return true;
    throw AppError::bad_request("at least one search filter is required");
}

void find_matches(db::Connection& c, const Criteria& k, Matches& out) {
    if (starts_from_universe(k)) out.universe = paths_with_any_metadata(c);
    TextArena& arena = out.arena;
    Candidates candidates;
    if (!k.words.empty()) candidates.merge(word_paths(c, k.words, out.universe, arena));
    if (!k.tags.empty())
        candidates.merge(paths_in(c, "SELECT DISTINCT path FROM file_tags WHERE tag IN ({})", k.tags, arena));
    if (!k.groups.empty())
        candidates.merge(
            paths_in(c, "SELECT DISTINCT path FROM file_groups WHERE group_name IN ({})", k.groups, arena));
    if (!k.ratings.empty())
        candidates.merge(paths_in(c, "SELECT path FROM file_ratings WHERE rating IN ({})", k.ratings, arena));
    if (k.min_rating) {
        PathViews set;
        add_paths(c, "SELECT path FROM file_ratings WHERE rating >= ?", set, arena, *k.min_rating);
        candidates.merge(std::move(set));
    }
    if (!k.people.empty()) {
        constexpr const char* PEOPLE = "SELECT DISTINCT path FROM faces WHERE person_id IN ({})";
        if (!k.people_all) {
            candidates.merge(paths_in(c, PEOPLE, k.people, arena));
        } else {
            for (const std::string& person : k.people)
                candidates.merge(paths_in(c, PEOPLE, std::vector<std::string>{person}, arena));
        }
    }
    const PathViews& found = candidates.is_set() ? candidates.get() : out.universe.paths;

    std::vector<std::string_view>& list = out.paths;
    list.reserve(found.size());
    const bool by_extension = !k.dirs_only && !k.extensions.empty();
    for (const std::string_view path : found)
        if (!by_extension || extension_in(k.extensions, path)) list.push_back(path);
    out.truncated = list.size() > METADATA_SEARCH_LIMIT;
    if (out.truncated) {
        std::partial_sort(list.begin(), list.begin() + METADATA_SEARCH_LIMIT, list.end());
        list.resize(METADATA_SEARCH_LIMIT);
    } else {
        std::sort(list.begin(), list.end());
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
