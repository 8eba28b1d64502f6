/*
 * Checks find_user_by_name_or_email against rows added through the test::AuthDb fixture: first
 * which name and email pairs find which user, then that each column reaches the returned user.
 */
#include "auth/user.hpp"

#include "auth_db.hpp"

using namespace corvila;

namespace {
class UserLookup : public test::AuthDb {};
} // namespace

TEST_F(UserLookup, NameMatchesExactlyAndEmailUpToAsciiCase) {
    add_user("u1", "Alice", "Alice@Example.com");
    add_user("u2", "bob");
    struct Case {
        const char* name;
        std::optional<std::string_view> email;
        std::optional<std::string> id;
    };
    // The name must match exactly, the email regardless of ASCII case, and neither is trimmed. One
    // match is enough, so "x" with Alice's address finds u1. bob was added without an email, and
    // an empty address must not find him.
    const Case cases[] = {
        {"Alice", std::nullopt, "u1"},
        {"alice", std::nullopt, std::nullopt},
        {" Alice", std::nullopt, std::nullopt},
        {"x", "alice@example.COM", "u1"},
        {"alice@example.com", "alice@example.com", "u1"},
        {"x", " alice@example.com", std::nullopt},
        {"bob", std::nullopt, "u2"},
        {"bob", "bob", "u2"},
        {"x", "", std::nullopt},
        {"x", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto user = io.run(auth::find_user_by_name_or_email(*state, c.name, c.email));
        EXPECT_EQ(user ? std::optional(user->id) : std::nullopt, c.id) << c.name << " / " << c.email.value_or("-");
    }
}

TEST_F(UserLookup, ReadsTheWholeRow) {
    // Only id, name and email are passed; the fixture fills the other columns expected below.
    add_user("u1", "Alice", "Alice@Example.com");
    auto user = io.run(auth::find_user_by_name_or_email(*state, "Alice", std::nullopt));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username, "Alice");
    EXPECT_EQ(user->password_hash, "x");
    EXPECT_EQ(user->email, "Alice@Example.com");
    EXPECT_EQ(user->created_at, "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(user->email_verified, 1);
    EXPECT_EQ(user->google_sub, std::nullopt);
}
