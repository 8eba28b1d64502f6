#pragma once
#include "runtime/asio.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvila {
struct AppState;
namespace db {
class Row;
}
} // namespace corvila

namespace corvila::auth {

// One row of `users`.
struct User {
    std::string id; // UUID v4, the `sub` of its session tokens
    std::string username;
    std::string password_hash; // a PHC string, or a marker that never verifies
    std::optional<std::string> email;
    std::string created_at;
    std::int64_t email_verified = 1;
    std::optional<std::string> google_sub;

    // From a "SELECT *" row, by column name.
    static User from_row(const db::Row& row);
};

// The account named exactly `name`, or whose e-mail equals `email` up to ASCII case;
// the first row the database gives when both match different accounts. Nothing is
// trimmed here. Throws AppError (from_db) when the database fails.
awaitable<std::optional<User>> find_user_by_name_or_email(const AppState& state, std::string_view name,
                                                          std::optional<std::string_view> email);

} // namespace corvila::auth
