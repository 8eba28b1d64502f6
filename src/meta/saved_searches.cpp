/*
 * Stores named filter sets as rows whose filters column is JSON text. Creating one checks the name
 * and serialises the filters before the database is touched, then answers from the values it
 * wrote. Renaming and deleting rely on the statement's row count to tell a missing id from a
 * success, so neither looks the row up first.
 */
#include "meta/saved_searches.hpp"

#include "util/time.hpp"
#include "util/uuid.hpp"

namespace corvila::meta {

awaitable<std::vector<SavedSearch>> fetch_saved_searches(db::Pool& pool) {
    co_return co_await db::with_answered_errors(pool, [](db::Connection& c) {
        std::vector<SavedSearch> out;
        // created_at is text, so newest first is a text comparison; rows with equal times come in
        // no set order.
        for (const auto& row : c.query("SELECT * FROM saved_searches ORDER BY created_at DESC"))
            out.push_back({row.get<std::string>("id"), row.get<std::string>("name"), row.get<std::string>("filters"),
                           row.get<std::string>("created_at")});
        return out;
    });
}

awaitable<SavedSearch> create_saved_search(db::Pool& pool, std::string name, nlohmann::ordered_json filters) {
    if (is_blank(name)) throw AppError::bad_request("name is required");
    // filters starts empty and is filled below, once dump() has succeeded.
    SavedSearch search{util::new_uuid_v4(), std::move(name), {}, util::now_rfc3339()};
    try {
        // dump() throws when a string inside the value is not valid UTF-8, which is answered as
        // the caller's error and leaves nothing stored.
        search.filters = filters.dump();
    } catch (const nlohmann::ordered_json::exception& e) {
        throw AppError::bad_request(std::string("invalid filters: ") + e.what());
    }
    co_await db::with_answered_errors(pool, [&search](db::Connection& c) {
        c.execute("INSERT INTO saved_searches (id, name, filters, created_at) VALUES (?, ?, ?, ?)", search.id,
                  search.name, search.filters, search.created_at);
    });
    co_return search;
}

awaitable<Renamed> rename_saved_search(db::Pool& pool, std::string id, std::string name) {
    if (is_blank(name)) throw AppError::bad_request("name is required");
    const auto changed = co_await db::with_answered_errors(pool, [&](db::Connection& c) {
        return c.execute("UPDATE saved_searches SET name = ? WHERE id = ?", name, id);
    });
    // SQLite counts a matched row even when the new name equals the old one, so 0 means that no
    // row has this id.
    if (changed == 0) throw AppError::not_found("saved search not found");
    co_return Renamed{};
}

awaitable<Deleted> delete_saved_search(db::Pool& pool, std::string id) {
    const auto removed = co_await db::with_answered_errors(
        pool, [&id](db::Connection& c) { return c.execute("DELETE FROM saved_searches WHERE id = ?", id); });
    if (removed == 0) throw AppError::not_found("saved search not found");
    co_return Deleted{true};
}

} // namespace corvila::meta
