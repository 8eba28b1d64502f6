/*
 * Checks which requests the session guard admits, by running it directly on hand-built requests
 * against a test database. The fixture adds one user and issues a token for it; `check` turns the
 * guard's result or its AppError into a variant, so that admissions and refusals can be compared
 * alike. The tests cover where the token is read from, which refusal wins when several could
 * apply, how the token relates to the user's row, and what happens when the database fails.
 */
#include "auth/middleware.hpp"

#include "auth_db.hpp"
#include "error/app_error.hpp"
#include "http/request.hpp"

using namespace corvila;

namespace {

constexpr const char* EXPECTED_BEARER = "expected Bearer token";
constexpr const char* MISSING = "missing authorization header";
constexpr const char* INVALID = "invalid or expired token";
// Kept apart from INVALID: the token itself is good, but its user has no row any more.
constexpr const char* GONE = "your account no longer exists - please sign in again";

using Refusal = std::pair<unsigned, std::string>;

class SessionGuard : public test::AuthDb {
protected:
    void SetUp() override {
        AuthDb::SetUp();
        add_user("u1", "alice");
    }

    // The claims, or the AppError's status and message.
    std::variant<auth::Claims, Refusal> check(http::Request request) {
        // Only AppError becomes a Refusal. Another exception type passes through and fails the
        // test, so an unexpected kind of failure is not taken for a refusal.
        try {
            return io.run(auth::session_guard(request, *state));
        } catch (const AppError& e) {
            return std::pair{e.status(), e.message()};
        }
    }

    static http::Request request(std::string target, http::Headers headers = {}) {
        http::Request r;
        r.method = "GET";
        r.target = std::move(target);
        r.headers = std::move(headers);
        return r;
    }

    // Its subject is the id of the user added in SetUp. The member is initialised before SetUp
    // runs, which works because issuing a token needs only the ids and the secret, not the row.
    const std::string token = auth::issue_session_token("u1", "alice", SECRET, std::nullopt);
};

} // namespace

// Pins down the order of the checks. A readable Authorization header decides alone, for better or
// worse; the query's `token` is consulted only when there is no such header.
TEST_F(SessionGuard, HeaderThenQueryRules) {
    const std::string t = token;
    struct Case {
        const char* name;
        std::string target;
        http::Headers headers;
        const char* refusal; // nullptr: admitted
    };
    // "Bearer " is matched exactly, with its capital and a single blank. With two blanks the
    // second stays in the token, which makes it INVALID rather than EXPECTED_BEARER. A header with
    // control or non-ASCII bytes counts as absent, so the query is used, or MISSING reported if it
    // has no token. An empty header is present and is refused despite a valid query. Two `token`
    // keys count as none.
    const Case cases[] = {
        {"header", "/api/x", {{"Authorization", "Bearer " + t}}, nullptr},
        {"header name in any case", "/api/x", {{"AUTHORIZATION", "Bearer " + t}}, nullptr},
        {"query", "/api/x?token=" + t, {}, nullptr},
        {"query among other keys", "/api/x?a=1&token=" + t + "&b", {}, nullptr},
        {"neither", "/api/x", {}, MISSING},
        {"empty query", "/api/x?", {}, MISSING},
        {"query without token", "/api/x?tokens=" + t, {}, MISSING},
        {"token twice", "/api/x?token=" + t + "&token=" + t, {}, MISSING},
        {"empty token", "/api/x?token=", {}, INVALID},
        {"lower-case scheme, valid query", "/api/x?token=" + t, {{"authorization", "bearer " + t}}, EXPECTED_BEARER},
        {"other scheme, valid query", "/api/x?token=" + t, {{"authorization", "Basic eA=="}}, EXPECTED_BEARER},
        {"tab after Bearer", "/api/x", {{"authorization", "Bearer\t" + t}}, EXPECTED_BEARER},
        {"empty header", "/api/x?token=" + t, {{"authorization", ""}}, EXPECTED_BEARER},
        {"two blanks", "/api/x", {{"authorization", "Bearer  " + t}}, INVALID},
        {"trailing blank kept", "/api/x", {{"authorization", "Bearer " + t + " "}}, INVALID},
        {"Bearer and nothing", "/api/x?token=" + t, {{"authorization", "Bearer "}}, INVALID},
        {"header wins over query", "/api/x?token=garbage", {{"authorization", "Bearer " + t}}, nullptr},
        {"query unread behind a header", "/api/x?token=" + t, {{"authorization", "Bearer garbage"}}, INVALID},
        {"non-ASCII header: query", "/api/x?token=" + t, {{"authorization", "Bearer \xc3\xa9"}}, nullptr},
        {"control byte in header: query", "/api/x?token=" + t, {{"authorization", "Bearer " + t + "\x01"}}, nullptr},
        {"DEL in header, no query", "/api/x", {{"authorization", "Bearer \x7f"}}, MISSING},
        {"first header counts",
         "/api/x",
         {{"authorization", "Basic eA=="}, {"authorization", "Bearer " + t}},
         EXPECTED_BEARER},
        {"unknown account",
         "/api/x",
         {{"authorization", "Bearer " + auth::issue_session_token("u9", "x", SECRET, 7)}},
         GONE},
        {"another key",
         "/api/x",
         {{"authorization", "Bearer " + auth::issue_session_token("u1", "a", "k", 7)}},
         INVALID},
        {"long expired",
         "/api/x",
         {{"authorization", "Bearer " + auth::issue_token(SECRET, {"u1", "alice", 1'000'000'000})}},
         INVALID},
    };
    for (const auto& c : cases) {
        auto result = check(request(c.target, c.headers));
        if (!c.refusal) {
            // The refusal text is streamed only when the assertion fails, so `std::get<1>` is not
            // evaluated on an admitted request, where it would throw.
            ASSERT_TRUE(std::holds_alternative<auth::Claims>(result)) << c.name << ": " << std::get<1>(result).second;
            EXPECT_EQ(std::get<auth::Claims>(result).username, "alice") << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<Refusal>(result)) << c.name;
            EXPECT_EQ(std::get<1>(result), (Refusal{401, c.refusal})) << c.name;
        }
    }
}

// The row decides whether the account still exists, the token supplies the claims. After the
// rename the guard still reports "alice"; after the deletion the same unexpired token is refused
// on the next request, so nothing remembers the earlier admission.
TEST_F(SessionGuard, ClaimsAreTheTokensNotTheRowsAndADeletedAccountIsRefusedAtOnce) {
    with([](db::Connection& c) { c.execute("UPDATE users SET username = 'renamed' WHERE id = 'u1'"); });
    auto admitted = check(request("/api/x", {{"authorization", "Bearer " + token}}));
    ASSERT_TRUE(std::holds_alternative<auth::Claims>(admitted));
    EXPECT_EQ(std::get<auth::Claims>(admitted).sub, "u1");
    EXPECT_EQ(std::get<auth::Claims>(admitted).username, "alice");

    with([](db::Connection& c) { c.execute("DELETE FROM users WHERE id = 'u1'"); });
    auto refused = check(request("/api/x", {{"authorization", "Bearer " + token}}));
    EXPECT_EQ(std::get<1>(refused), (Refusal{401, GONE}));
}

TEST_F(SessionGuard, DatabaseFailureIsA500WithItsText) {
    // Foreign keys are switched off first because SQLite otherwise deletes the rows on DROP TABLE,
    // which tables referring to `users` could block or turn into cascades.
    with([](db::Connection& c) { c.execute_batch("PRAGMA foreign_keys = OFF; DROP TABLE users;"); });
    auto result = check(request("/api/x", {{"authorization", "Bearer " + token}}));
    ASSERT_TRUE(std::holds_alternative<Refusal>(result));
    // A broken database must not look like a bad token: a 401 would tell the user to sign in
    // again, which could not help.
    EXPECT_EQ(std::get<1>(result).first, 500u);
    EXPECT_NE(std::get<1>(result).second.find("no such table: users"), std::string::npos) << std::get<1>(result).second;
}
