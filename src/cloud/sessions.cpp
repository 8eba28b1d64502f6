/*
 * Reads stored cloud tokens into a map, and removes one user's token from both the shared
 * in-memory map and the table.
 */
#include "cloud/sessions.hpp"

#include "lib/app_state.hpp"
#include "util/time.hpp"

namespace corvila::cloud {

awaitable<std::map<std::string, std::string>> load_cloud_sessions(db::Pool& pool) {
    try {
        co_await pool.with([](db::Connection& c) {
            // RFC 3339 in UTC with one offset compares correctly as text.
            c.execute("DELETE FROM cloud_sessions WHERE expires_at <= $1", util::now_rfc3339());
        });
    } catch (const db::Error&) {
    }
    // A try of its own, so the read still runs when the purge has failed.
    try {
        co_return co_await pool.with([](db::Connection& c) {
            std::map<std::string, std::string> tokens;
            for (const auto& row : c.query("SELECT user_id, token FROM cloud_sessions"))
                tokens[row.get<std::string>("user_id")] = row.get<std::string>("token");
            return tokens;
        });
    } catch (const db::Error&) {
        co_return std::map<std::string, std::string>{};
    }
}

awaitable<void> forget_cloud_session(AppState& state, const std::string& user_id) {
    // Memory goes first, so the token leaves the map even when the delete below fails.
    state.cloud_tokens.with([&](auto& tokens) { tokens.erase(user_id); });
    try {
        // user_id is still used after the coroutine suspends, so the caller must keep it alive
        // until then.
        co_await state.pool->with(
            [&user_id](db::Connection& c) { c.execute("DELETE FROM cloud_sessions WHERE user_id = $1", user_id); });
    } catch (const std::exception&) {
    }
}

} // namespace corvila::cloud
