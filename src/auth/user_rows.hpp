#pragma once
// The writes of sign-in to `users`, and the read of one row by id. Each
// statement runs on its own; database failures throw AppError::from_db.
#include "auth/user.hpp"
#include "runtime/asio.hpp"

#include <optional>
#include <string>

namespace corvila::auth {

// "SELECT * FROM users WHERE id = $1"; no row throws NotFound "resource not
// found".
awaitable<User> load_user(const AppState& state, std::string id);

// A new, verified account; throws (UNIQUE included) when the insert fails.
awaitable<void> insert_user(const AppState& state, User user);

awaitable<void> set_password_hash(const AppState& state, std::string id, std::string hash);
awaitable<void> set_email(const AppState& state, std::string id, std::string email);

} // namespace corvila::auth
