/*
 * Reads and writes one row of UI state per user id. A save checks the account, tries an update and
 * inserts only when no row was there to change, all on one connection.
 */
#include "meta/workspace_state.hpp"

#include "util/time.hpp"

namespace corvila::meta {

awaitable<std::optional<WorkspaceState>> workspace_state_of(db::Pool& pool, std::string user_id) {
    co_return co_await db::with_answered_errors(pool, [&user_id](db::Connection& c) -> std::optional<WorkspaceState> {
        auto row = c.query_optional("SELECT data, updated_at FROM workspace_state WHERE user_id = ?", user_id);
        if (!row) return std::nullopt;
        return WorkspaceState{row->get<std::string>("data"), row->get<std::string>("updated_at")};
    });
}

awaitable<Saved> save_workspace_state(db::Pool& pool, std::string user_id, std::string data) {
    co_return co_await db::with_answered_errors(pool, [&](db::Connection& c) {
        // Checked before any write, so a missing account is answered as unauthorized and not as a
        // failed statement.
        if (!c.query_optional("SELECT 1 FROM users WHERE id = ?", user_id))
            throw AppError::unauthorized("session no longer valid - please log in again");
        const std::string now = util::now_rfc3339();
        // No changed row means nothing was saved yet; later saves end with this update.
        if (c.execute("UPDATE workspace_state SET data = ?, updated_at = ? WHERE user_id = ?", data, now, user_id) == 0)
            // Another first save may land between the two statements: it is replaced,
            // not a primary-key failure.
            c.execute("INSERT INTO workspace_state (user_id, data, updated_at) VALUES (?, ?, ?) "
                      "ON CONFLICT(user_id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at",
                      user_id, data, now);
        return Saved{};
    });
}

} // namespace corvila::meta
