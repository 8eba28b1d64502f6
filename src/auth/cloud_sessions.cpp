/*
 * Keeps cloud tokens in a map in memory and, for remembered sign-ins, as sealed rows in a table.
 * Loading turns the rows back into a map, while storing and forgetting change the map first and
 * the table second, so a database failure does not undo the change in memory. Rows are sealed and
 * opened by a TokenBox made from the signing secret, so loading needs the secret that was used for
 * storing.
 */
#include "auth/cloud_sessions.hpp"

#include "auth/signing_secret.hpp"
#include "auth/token.hpp"
#include "auth/token_box.hpp"
#include "log/log.hpp"
#include "state/app_state.hpp"
#include "util/time.hpp"

#include <chrono>

namespace corvila::auth {

namespace {

const log::Target LOG{"qx_corvila_lib::cloud"};

} // namespace

awaitable<std::map<std::string, std::string>> load_cloud_sessions(db::Pool& pool, const SigningSecret& secret) {
    try {
        co_await pool.with([](db::Connection& c) {
            // RFC 3339 in UTC with one offset compares correctly as text.
            c.execute("DELETE FROM cloud_sessions WHERE expires_at <= $1", util::now_rfc3339());
        });
    } catch (const db::Error&) {}
    // Under a secret that ends with the process no session is kept, so none is taken
    // back either: encrypted rows would not open, plain ones would outlive new ones.
    if (secret.ephemeral) co_return std::map<std::string, std::string>{};
    try {
        // Made inside the try, so a failure here also ends in an empty map. The query lambda may
        // refer to it because this coroutine waits for the query.
        const TokenBox box(secret.value);
        co_return co_await pool.with([&box](db::Connection& c) {
            std::map<std::string, std::string> tokens;
            for (const auto& row : c.query("SELECT user_id, token FROM cloud_sessions")) {
                if (auto token = box.open(row.get<std::string>("token")))
                    tokens[row.get<std::string>("user_id")] = std::move(*token);
            }
            return tokens;
        });
    } catch (const std::exception&) {
        co_return std::map<std::string, std::string>{};
    }
}

awaitable<void> store_cloud_session(AppState& state, const std::string& user_id, const std::string& token,
                                    std::optional<std::int64_t> remember_days) {
    state.cloud_tokens.with([&](auto& tokens) { tokens[user_id] = token; });
    // An absent value compares unequal to both numbers, so it stops here just as 14 would, with
    // the token in memory only.
    if (remember_days != 7 && remember_days != 30) co_return;
    if (state.signing_secret_ephemeral) co_return;
    // Cut to the whole second before the lifetime is added: 12:00:05.9 counts as 12:00:05.
    const auto expires_at = util::format_rfc3339(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + session_lifetime(remember_days));
    try {
        // Sealing sits inside the try as well, so its failure is logged like a failed write.
        const std::string sealed = TokenBox(state.jwt_secret).seal(token);
        co_await state.pool->with([&](db::Connection& c) {
            // One row per user: a second sign-in replaces both the token and the expiry, so a new
            // token never keeps an old end date.
            c.execute("INSERT INTO cloud_sessions (user_id, token, expires_at) VALUES ($1, $2, $3)\n"
                      "ON CONFLICT(user_id) DO UPDATE SET token = excluded.token, expires_at = excluded.expires_at",
                      user_id, sealed, expires_at);
        });
    } catch (const std::exception& e) {
        LOG.warn("couldn't save cloud session: {}", e.what());
    }
}

awaitable<void> forget_cloud_session(AppState& state, const std::string& user_id) {
    state.cloud_tokens.with([&](auto& tokens) { tokens.erase(user_id); });
    try {
        co_await state.pool->with(
            [&user_id](db::Connection& c) { c.execute("DELETE FROM cloud_sessions WHERE user_id = $1", user_id); });
    } catch (const std::exception&) {}
}

} // namespace corvila::auth
