/*
 * Reads and adds categories, and turns rows that pair a name with its category into structs. The
 * coroutines take a pool and run their SQL on a connection borrowed from it; read_categorized
 * works on a connection the caller already holds, which lets the group queries reuse it.
 */
#include "meta/categories.hpp"

#include "util/time.hpp"
#include "util/uuid.hpp"

#include <sqlite3.h>

namespace corvila::meta {

awaitable<std::vector<Category>> list_categories(db::Pool& pool) {
    co_return co_await db::with_answered_errors(pool, [](db::Connection& c) {
        std::vector<Category> out;
        for (const auto& row :
             c.query("SELECT * FROM categories ORDER BY CASE WHEN id = 'default' THEN 0 ELSE 1 END, name"))
            out.push_back(
                {row.get<std::string>("id"), row.get<std::string>("name"), row.get<std::string>("created_at")});
        return out;
    });
}

awaitable<Category> create_category(db::Pool& pool, std::string name) {
    // A view into `name`, which the coroutine owns by value; the text is copied into the category
    // before the first suspension.
    const std::string_view trimmed = util::trim_unicode_whitespace(name);
    if (trimmed.empty()) throw AppError::bad_request("name is required");
    Category category{util::new_uuid_v4(), std::string(trimmed), util::now_rfc3339()};
    try {
        // Plain with() lets the db::Error reach the catch below, where its code decides between a
        // conflict and the general database answer.
        co_await pool.with([&category](db::Connection& c) {
            c.execute("INSERT INTO categories (id, name, created_at) VALUES (?, ?, ?)", category.id, category.name,
                      category.created_at);
        });
    } catch (const db::Error& e) {
        // Told by the code, never by the message's wording.
        if (e.code() == SQLITE_CONSTRAINT_UNIQUE || e.code() == SQLITE_CONSTRAINT_PRIMARYKEY)
            throw AppError::conflict("a category with that name already exists");
        throw AppError::from_db(e);
    }
    co_return category;
}

std::vector<NamedWithCategory> read_categorized(db::Connection& c, std::string_view sql) {
    std::vector<NamedWithCategory> out;
    for (const auto& row : c.query(sql))
        out.push_back(
            {row.get<std::string>("name"), row.get<std::string>("category_id"), row.get<std::string>("category_name")});
    return out;
}

} // namespace corvila::meta
