/*
 * Finds one account and turns its row into a User. The query runs on a connection from the pool,
 * and User::from_row copies the columns out before the callback returns. A db::Error on the way
 * leaves as an AppError.
 */
#include "auth/user.hpp"

#include "error/app_error.hpp"
#include "state/app_state.hpp"

namespace corvila::auth {

User User::from_row(const db::Row& row) {
    return {
        .id = row.get<std::string>("id"),
        .username = row.get<std::string>("username"),
        .password_hash = row.get<std::string>("password_hash"),
        .email = row.get<std::optional<std::string>>("email"),
        .created_at = row.get<std::string>("created_at"),
        .email_verified = row.get<std::int64_t>("email_verified"),
        .google_sub = row.get<std::optional<std::string>>("google_sub"),
    };
}

awaitable<std::optional<User>> find_user_by_name_or_email(const AppState& state, std::string_view name,
                                                          std::optional<std::string_view> email) {
    try {
        co_return co_await state.pool->with([&](db::Connection& c) -> std::optional<User> {
            // Without an e-mail the second condition is false, so only the name counts and
            // accounts that have no e-mail do not match. `email` is bound twice, for $2 and $3.
            auto row = c.query_optional(
                "SELECT * FROM users WHERE username = $1 OR ($2 IS NOT NULL AND lower(email) = lower($3))", name, email,
                email);
            if (!row) return std::nullopt;
            return User::from_row(*row);
        });
    } catch (const db::Error& e) {
        throw AppError::from_db(e);
    }
}

} // namespace corvila::auth
