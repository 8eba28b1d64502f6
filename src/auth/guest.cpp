/*
 * Gives the local guest account its row and its sessions. ensure_guest_account inserts the row
 * under a new UUID, and sign_in_as_guest later reads it and issues a token from it without asking
 * for a password. Signing in does not create the row, so the first has to have run before.
 */
#include "auth/guest.hpp"

#include "auth/token.hpp"
#include "auth/user.hpp"
#include "error/app_error.hpp"
#include "log/log.hpp"
#include "state/app_state.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace corvila::auth {

awaitable<void> ensure_guest_account(db::Pool& pool) {
    bool exists = false;
    try {
        exists = co_await pool.with([](db::Connection& c) {
            return c.query_optional("SELECT id FROM users WHERE username = $1", GUEST_USERNAME).has_value();
        });
    } catch (const db::Error&) {
        // Treated as no row: the insert then tells whether the database works.
    }
    if (exists) co_return;
    // Not guarded like the look-up, so a db::Error from the insert reaches the caller and the log
    // line below is skipped.
    co_await pool.with([](db::Connection& c) {
        c.execute("INSERT INTO users (id, username, password_hash, created_at) VALUES ($1, $2, $3, $4)",
                  util::new_uuid_v4(), GUEST_USERNAME, GUEST_PASSWORD_MARKER, util::now_rfc3339());
    });
    log::ROOT.info("created the local guest account");
}

awaitable<LoginResponse> sign_in_as_guest(AppState& state, std::optional<std::int64_t> remember_days) {
    std::optional<db::Row> row;
    try {
        row = co_await state.pool->with([](db::Connection& c) {
            return c.query_optional("SELECT * FROM users WHERE username = $1", GUEST_USERNAME);
        });
    } catch (const db::Error& e) {
        throw AppError::from_db(e);
    }
    if (!row) throw AppError::not_found("guest account not found");
    // The id differs between installations because it is a random UUID, so the token takes it from
    // the row and not from a constant.
    const auto user = User::from_row(*row);
    co_return LoginResponse{issue_session_token(user.id, user.username, state.jwt_secret, remember_days),
                            user.username};
}

} // namespace corvila::auth
