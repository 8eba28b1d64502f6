/*
 * Reads and writes single rows of `users` by handing a small callback to run(), which executes it
 * on a pooled connection and translates database errors. The functions take their arguments by
 * value and the callbacks refer to them, which holds because the coroutine frame keeps them alive
 * until the await ends.
 */
#include "auth/user_rows.hpp"

#include "db/error.hpp"
#include "error/app_error.hpp"
#include "state/app_state.hpp"

namespace corvila::auth {

namespace {

// The result type is whatever `fn` returns; co_return also accepts a void await, so the writes use
// the same path as the read.
template <typename Fn> awaitable<std::invoke_result_t<Fn&, db::Connection&>> run(const AppState& state, Fn fn) {
    try {
        co_return co_await state.pool->with(std::move(fn));
    } catch (const db::Error& e) {
        throw AppError::from_db(e);
    }
}

} // namespace

awaitable<User> load_user(const AppState& state, std::string id) {
    co_return co_await run(state, [&id](db::Connection& c) {
        return User::from_row(c.query_one("SELECT * FROM users WHERE id = $1", id));
    });
}

awaitable<void> insert_user(const AppState& state, User user) {
    co_await run(state, [&user](db::Connection& c) {
        // email_verified is fixed at 1 and google_sub is not written, whatever `user` holds in
        // those members.
        c.execute("INSERT INTO users (id, username, password_hash, email, "
                  "email_verified, created_at) VALUES ($1, $2, "
                  "$3, $4, 1, $5)",
                  user.id, user.username, user.password_hash, user.email, user.created_at);
    });
}

awaitable<void> set_password_hash(const AppState& state, std::string id, std::string hash) {
    co_await run(state, [&id, &hash](db::Connection& c) {
        c.execute("UPDATE users SET password_hash = $1 WHERE id = $2", hash, id);
    });
}

awaitable<void> set_email(const AppState& state, std::string id, std::string email) {
    co_await run(
        state, [&id, &email](db::Connection& c) { c.execute("UPDATE users SET email = $1 WHERE id = $2", email, id); });
}

} // namespace corvila::auth
