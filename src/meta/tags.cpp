/*
 * Runs the SQL on tag rows and on the table that files tag names under categories. The coroutines
 * hand their statements to db::with_answered_errors, so a failing statement reaches the caller as
 * an AppError, while a statement that changed no row is turned into a conflict or a not-found
 * after the await. read_tags_of_paths works on a connection the caller already holds and adds to
 * the caller's map. The two tables meet by tag text alone, so deleting one tag row by id leaves
 * the filing of its name in place.
 */
#include "meta/tags.hpp"

#include "db/in_list.hpp"
#include "db/path_range.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace corvila::meta {

namespace {

// The duplicate check inside the insert: SQLite's LOWER folds ASCII A-Z only, so "É"
// and "é" are two tags while "Holiday" and "holiday" are one.
constexpr const char* INSERT_TAG =
    "INSERT INTO file_tags (id, path, tag, created_at) SELECT $1, $2, $3, $4 "
    "WHERE NOT EXISTS (SELECT 1 FROM file_tags WHERE path = $2 AND LOWER(tag) = LOWER($3))";

// The left join keeps names without a filing, and COALESCE gives them the id 'default'. The inner
// join then needs a categories row with that id: without it, unfiled names would drop out of the
// answer. The CASE sorts 'default' as 0 and the others as 1, ahead of the category name.
constexpr const char* TAGS_WITH_CATEGORIES =
    "SELECT DISTINCT ft.tag AS name, COALESCE(tc.category_id, 'default') AS category_id, c.name AS category_name\n"
    "         FROM file_tags ft\n"
    "         LEFT JOIN tag_categories tc ON tc.tag = ft.tag\n"
    "         JOIN categories c ON c.id = COALESCE(tc.category_id, 'default')\n"
    "         ORDER BY CASE WHEN c.id = 'default' THEN 0 ELSE 1 END, c.name, ft.tag";

// The conflict clause rests on tag being unique in the table. A second filing overwrites category
// and time, so a name moves and does not gain a second category.
constexpr const char* SET_TAG_CATEGORY =
    "INSERT INTO tag_categories (tag, category_id, updated_at) VALUES (?, ?, ?)\n"
    "         ON CONFLICT(tag) DO UPDATE SET category_id = excluded.category_id, updated_at = excluded.updated_at";

} // namespace

awaitable<FileTag> insert_tag(db::Pool& pool, std::string path, std::string tag) {
    if (is_blank(tag)) throw AppError::bad_request("tag is required");
    if (is_blank(path)) throw AppError::bad_request("path is required");
    FileTag row{util::new_uuid_v4(), std::move(path), std::move(tag), util::now_rfc3339()};
    const auto added = co_await db::with_answered_errors(
        pool, [&row](db::Connection& c) { return c.execute(INSERT_TAG, row.id, row.path, row.tag, row.created_at); });
    // No changed row means that NOT EXISTS held the insert back, as a failed statement would have
    // thrown above.
    if (added == 0) throw AppError::conflict("this file already has that tag");
    co_return row;
}

awaitable<std::vector<FileTag>> tags_for_path(db::Pool& pool, std::string path) {
    co_return co_await db::with_answered_errors(pool, [&path](db::Connection& c) {
        std::vector<FileTag> out;
        // Columns are read by name below, so their order in the table does not matter. Tags with
        // equal created_at come in no set order.
        for (const auto& row : c.query("SELECT * FROM file_tags WHERE path = ? ORDER BY created_at", path))
            out.push_back({row.get<std::string>("id"), row.get<std::string>("path"), row.get<std::string>("tag"),
                           row.get<std::string>("created_at")});
        return out;
    });
}

awaitable<Deleted> delete_tag_by_id(db::Pool& pool, std::string id) {
    const auto removed = co_await db::with_answered_errors(
        pool, [&id](db::Connection& c) { return c.execute("DELETE FROM file_tags WHERE id = ?", id); });
    if (removed == 0) throw AppError::not_found("tag not found");
    co_return Deleted{true};
}

awaitable<std::vector<NamedWithCategory>> tags_with_categories(db::Pool& pool) {
    co_return co_await db::with_answered_errors(
        pool, [](db::Connection& c) { return read_categorized(c, TAGS_WITH_CATEGORIES); });
}

awaitable<std::string> tagged_paths_under_json(db::Pool& pool, std::string folder) {
    co_return co_await db::with_answered_errors(pool, [&folder](db::Connection& c) {
        // The macro is joined to the SELECT as a string literal, with `folder` as the one value
        // bound. DISTINCT gives a path with three tags once.
        return json_array_of_rows(
            c, "SELECT DISTINCT path FROM file_tags WHERE " CORVILA_PATH_BELOW_FOLDER,
            [](http::JsonWriter& out, const db::RowView& row) { out.value(row.text(0)); }, folder);
    });
}

awaitable<std::vector<std::string>> tag_names(db::Pool& pool) {
    co_return co_await db::with_answered_errors(
        pool, [](db::Connection& c) { return first_column(c, "SELECT DISTINCT tag FROM file_tags ORDER BY tag"); });
}

void read_tags_of_paths(db::Connection& c, std::span<const db::Param> paths, TagMap& out) {
    db::for_each_row_in(c, "SELECT path, tag FROM file_tags WHERE path IN ({}) ORDER BY created_at", paths,
                        [&out](const db::RowView& row) {
                            // Looking up by the row's text first means a key is built only for a
                            // path's first tag. Rows (a, x), (b, y), (a, z) give a: x, z and b: y.
                            // Paths already in `out` are added to, not replaced.
                            auto it = out.find(row.text(0));
                            if (it == out.end())
                                it = out.emplace(std::string(row.text(0)), std::vector<std::string>{}).first;
                            it->second.emplace_back(row.text(1));
                        });
}

awaitable<std::map<std::string, std::uint64_t, std::less<>>> tag_counts(db::Pool& pool) {
    co_return co_await db::with_answered_errors(pool, [](db::Connection& c) {
        std::map<std::string, std::uint64_t, std::less<>> counts;
        c.for_each_row("SELECT tag, COUNT(*) FROM file_tags GROUP BY tag", [&counts](const db::RowView& row) {
            counts.emplace(row.text(0), static_cast<std::uint64_t>(row.integer(1)));
        });
        return counts;
    });
}

awaitable<DeletedCount> clear_tags(db::Pool& pool) {
    co_return co_await db::with_answered_errors(pool, [](db::Connection& c) {
        // Counted before the filings go, so the answer covers tag rows alone.
        const auto removed = c.execute("DELETE FROM file_tags");
        c.execute("DELETE FROM tag_categories");
        return DeletedCount{removed};
    });
}

awaitable<Updated> set_tag_category(db::Pool& pool, std::string tag, std::string category_id) {
    const std::string now = util::now_rfc3339();
    co_await db::with_answered_errors(pool,
                                      [&](db::Connection& c) { c.execute(SET_TAG_CATEGORY, tag, category_id, now); });
    // Reached only when the statement did not throw, so the default of true holds.
    co_return Updated{};
}

} // namespace corvila::meta
