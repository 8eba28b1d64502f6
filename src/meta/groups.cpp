/*
 * Keeps two tables: file_groups gives a path its group, and group_categories files a group name
 * under a category. Only the text of the name ties them together, so a filing can exist before any
 * path uses the name. The categorized view therefore starts from file_groups and looks up the
 * filing, if there is one.
 */
#include "meta/groups.hpp"

#include "util/time.hpp"

namespace corvila::meta {

namespace {

// A path holds one row. Setting "x" and then "y" on the same path updates that row, its time
// included, instead of adding a second.
constexpr const char* SET_GROUP =
    "INSERT INTO file_groups (path, group_name, updated_at) VALUES (?, ?, ?)\n"
    "         ON CONFLICT(path) DO UPDATE SET group_name = excluded.group_name, updated_at = excluded.updated_at";

// The LEFT JOIN keeps unfiled names, whose null category becomes 'default'. The join to categories
// then needs a 'default' row, or those names would drop out. DISTINCT folds the paths of a group:
// three paths in "trip" give one row.
constexpr const char* GROUPS_WITH_CATEGORIES =
    "SELECT DISTINCT fg.group_name AS name, COALESCE(gc.category_id, 'default') AS category_id, c.name AS "
    "category_name\n"
    "         FROM file_groups fg\n"
    "         LEFT JOIN group_categories gc ON gc.group_name = fg.group_name\n"
    "         JOIN categories c ON c.id = COALESCE(gc.category_id, 'default')\n"
    "         ORDER BY CASE WHEN c.id = 'default' THEN 0 ELSE 1 END, c.name, fg.group_name";

// Filing a name again replaces its category, so the LEFT JOIN above finds at most one filing for
// each name.
constexpr const char* SET_GROUP_CATEGORY =
    "INSERT INTO group_categories (group_name, category_id, updated_at) VALUES (?, ?, ?)\n"
    "         ON CONFLICT(group_name) DO UPDATE SET category_id = excluded.category_id, updated_at = "
    "excluded.updated_at";

} // namespace

awaitable<std::optional<FileGroup>> group_for_path(db::Pool& pool, std::string path) {
    co_return co_await db::with_answered_errors(pool, [&path](db::Connection& c) -> std::optional<FileGroup> {
        auto row = c.query_optional("SELECT * FROM file_groups WHERE path = ?", path);
        if (!row) return std::nullopt;
        return FileGroup{row->get<std::string>("path"), row->get<std::string>("group_name"),
                         row->get<std::string>("updated_at")};
    });
}

awaitable<FileGroup> set_group(db::Pool& pool, std::string path, std::string group_name) {
    // The check only tests the name and does not trim it: " trip" and "trip" are two groups.
    if (is_blank(group_name)) throw AppError::bad_request("group_name is required");
    FileGroup row{std::move(path), std::move(group_name), util::now_rfc3339()};
    co_await db::with_answered_errors(
        pool, [&row](db::Connection& c) { c.execute(SET_GROUP, row.path, row.group_name, row.updated_at); });
    // Answers with the very values bound to the statement, so no second read is needed.
    co_return row;
}

awaitable<Deleted> remove_group(db::Pool& pool, std::string path) {
    co_return co_await db::with_answered_errors(pool, [&path](db::Connection& c) {
        // The count of deleted rows tells whether there was a group: 0 gives false.
        return Deleted{c.execute("DELETE FROM file_groups WHERE path = ?", path) > 0};
    });
}

awaitable<std::vector<std::string>> group_names(db::Pool& pool) {
    co_return co_await db::with_answered_errors(pool, [](db::Connection& c) {
        return first_column(c, "SELECT DISTINCT group_name FROM file_groups ORDER BY group_name");
    });
}

awaitable<std::vector<NamedWithCategory>> groups_with_categories(db::Pool& pool) {
    co_return co_await db::with_answered_errors(
        pool, [](db::Connection& c) { return read_categorized(c, GROUPS_WITH_CATEGORIES); });
}

awaitable<DeletedCount> clear_groups(db::Pool& pool) {
    co_return co_await db::with_answered_errors(pool, [](db::Connection& c) {
        // Counted before the filings go, so they stay out of the answer: five grouped paths and
        // two filings give 5.
        const auto removed = c.execute("DELETE FROM file_groups");
        c.execute("DELETE FROM group_categories");
        return DeletedCount{removed};
    });
}

awaitable<Updated> set_group_category(db::Pool& pool, std::string group_name, std::string category_id) {
    const std::string now = util::now_rfc3339();
    co_await db::with_answered_errors(
        pool, [&](db::Connection& c) { c.execute(SET_GROUP_CATEGORY, group_name, category_id, now); });
    co_return Updated{};
}

} // namespace corvila::meta
