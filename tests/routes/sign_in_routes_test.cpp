/*
 * Tests sign-in against a real backend, first with local accounts alone and then with a scripted
 * cloud double behind it. A name and password that match a local row are accepted at once, and the
 * cloud is contacted in the background; otherwise the cloud is asked, and its account is written
 * to the local users table. The tests check the answer, the requests the double recorded, the
 * database rows and the log. Background work is not finished when the answer arrives, so tests
 * wait for its log line before they look at what it left behind.
 */
#include "auth/guest.hpp"
#include "auth/password.hpp"
#include "routes/auth_client.hpp"
#include "support/cloud_double.hpp"

#include <gtest/gtest.h>

using namespace corvila;
using namespace corvila::test;

namespace {

// Builds a scripted cloud answer; fields not set here keep the defaults of CannedAnswer.
CannedAnswer json_answer(int status, const std::string& body) {
    return {.status = status, .headers = {{"content-type", "application/json"}}, .body = body};
}

// One text covers an unknown name, a wrong password and the guest, so the answer does not tell
// which names exist.
const std::string INVALID = R"({"error":"invalid email or password"})";
const std::string UNREACHABLE =
    R"({"error":"can't reach the Corvila cloud - check your internet connection and try again","code":"cloud_unreachable"})";

// Throws when the body has no username, so check the status before calling it.
std::string username_of(const RawResponse& r) { return Json::parse(r.body).at("username").get<std::string>(); }

// The log target that wait_for_log filters on.
const std::string CLOUD_LOG = "qx_corvila_lib::cloud";

// Captures the log of each test; the background task's lines are waited for.
class CloudSignIn : public testing::Test {
protected:
    // Takes the capturing logger out again, so that later tests do not write into this one's sink.
    void TearDown() override { log::install_null_logger(); }
    // Initialised with the fixture, before the test body creates a backend, so lines from the
    // backend's start are captured too. The level has to let through every line the tests wait
    // for.
    std::shared_ptr<log::CaptureSink> logs = log::capture_logs("info");
};

} // namespace

TEST(LocalSignIn, MatchesNameOrEmailAndTakesThePasswordAsSent) {
    BackendFixture backend;
    add_user(backend, "bob", "Bob@Example.com", "local pass");
    struct Case {
        std::string username, password;
        int status;
    };
    // Only the name is trimmed: a space before the password makes it wrong. Names must match in
    // case while e-mail addresses need not. The guest is refused even when the password is the
    // very marker kept in its hash column.
    const Case cases[] = {
        {"bob", "local pass", 200},
        {" \t bob\u00a0", "local pass", 200}, // Unicode white space around the name
        {"BOB@example.COM", "local pass", 200},
        {"Bob", "local pass", 401}, // names match exactly
        {"bob", " local pass", 401},
        {"bob", "wrong", 401},
        {"nobody", "local pass", 401},
        {"guest", "", 401},
        {"guest", auth::GUEST_PASSWORD_MARKER, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username + "/" + c.password);
        const auto r = sign_in(backend, c.username, c.password);
        ASSERT_EQ(r.status, c.status) << r.body;
        // The answer carries the stored name, so signing in by e-mail address gives "bob" as well.
        if (c.status == 200)
            EXPECT_EQ(username_of(r), "bob");
        else
            EXPECT_EQ(r.body, INVALID);
    }
}

// 30 days are 30 * 86400 = 2592000 seconds, and without remember_days the token lasts one day. A
// fraction, a string or a missing password is refused with 422 before any sign-in happens.
TEST(LocalSignIn, LifetimeFollowsRememberDaysAndTheBodyIsChecked) {
    BackendFixture backend;
    add_user(backend, "bob", std::nullopt, "local pass");
    EXPECT_NEAR(lifetime_of(token_of(sign_in(backend, "bob", "local pass", 30))), 2592000, 5);
    EXPECT_NEAR(lifetime_of(token_of(sign_in(backend, "bob", "local pass", 7))), 604800, 5);
    EXPECT_NEAR(lifetime_of(token_of(sign_in(backend, "bob", "local pass"))), 86400, 5);
    EXPECT_EQ(sign_in(backend, "bob", "local pass", 30.5).status, 422);
    EXPECT_EQ(sign_in(backend, "bob", "local pass", "30").status, 422);
    EXPECT_EQ(post_json(backend, "/api/auth/login", R"({"username":"bob"})").status, 422);
}

TEST_F(CloudSignIn, FirstSignInCreatesTheVerifiedAccountAndKeepsTheSession) {
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    // The spaces are there on purpose: the request recorded by the cloud must show the trimmed
    // name.
    const auto r = sign_in(backend, " alice ", CloudDouble::PASSWORD, 30);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(username_of(r), "alice");
    EXPECT_NEAR(lifetime_of(token_of(r)), 2592000, 5);

    const auto sent = cloud.requests();
    // A first sign-in takes two requests: the login yields a token, and /auth/me, called with that
    // token, tells whose account it is.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/api/auth/login");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].body, R"({"username":"alice","password":"cloud-pass-1","remember_days":30})");
    EXPECT_EQ(sent[1].method, "GET");
    EXPECT_EQ(sent[1].target, "/api/auth/me");
    EXPECT_EQ(sent[1].header("authorization"), "Bearer ct-alice-1");
    // The GET has no body and so must not announce a content type.
    EXPECT_EQ(sent[1].header("content-type"), std::nullopt);
    EXPECT_EQ(sent[1].body, "");

    EXPECT_EQ(db_text(backend, "SELECT email FROM users WHERE username = 'alice'"), CloudDouble::EMAIL);
    EXPECT_EQ(db_text(backend, "SELECT email_verified FROM users WHERE username = 'alice'"), "1");
    const auto hash = db_text(backend, "SELECT password_hash FROM users WHERE username = 'alice'").value();
    EXPECT_EQ(hash.size(), 97u);
    // The local row is given a hash of the password that the cloud has just accepted, which is
    // what makes the later sign-in without the cloud possible.
    EXPECT_TRUE(auth::verify_password(CloudDouble::PASSWORD, hash));
    // Kept 30 days, encrypted.
    EXPECT_EQ(db_text(backend, "SELECT substr(token, 1, 3) FROM cloud_sessions"), "v1:");
    // julianday counts in days, so the difference is the remaining lifetime. Rounding hides the
    // moments since the insert, and round() returns a real number, hence "30.0" and not "30".
    EXPECT_EQ(db_text(backend, "SELECT round((julianday(expires_at) - "
                               "julianday('now'))) FROM cloud_sessions"),
              "30.0");

    // The local password now follows the cloud one: the next sign-in is local, by
    // e-mail in any case, even with the cloud gone.
    cloud.hang_up("/auth/login");
    const auto again = sign_in(backend, "ALICE@example.com", CloudDouble::PASSWORD);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(username_of(again), "alice");
    // The lost connection shows up only in the log, because the local match had already decided
    // the answer.
    EXPECT_TRUE(wait_for_log(*logs, CLOUD_LOG, "couldn't reach the cloud server: "));
}

TEST_F(CloudSignIn, AnExistingRowTakesTheCloudPasswordAndKeepsItsEmail) {
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    // The stored password differs from the cloud one, so the local check fails and the sign-in has
    // to go through the cloud.
    const auto id = add_user(backend, "alice", "old@example.com", "old local pass");
    const auto r = sign_in(backend, "alice", CloudDouble::PASSWORD);
    ASSERT_EQ(r.status, 200) << r.body;
    // An unchanged id shows that the row was updated in place and not replaced.
    EXPECT_EQ(db_text(backend, "SELECT id FROM users WHERE username = 'alice'"), id);
    EXPECT_EQ(db_text(backend, "SELECT email FROM users WHERE username = 'alice'"), "old@example.com");
    const auto hash = db_text(backend, "SELECT password_hash FROM users WHERE username = 'alice'").value();
    EXPECT_TRUE(auth::verify_password(CloudDouble::PASSWORD, hash));
    // The old password must stop working, or the account would have two valid ones.
    EXPECT_FALSE(auth::verify_password("old local pass", hash));
    // Not kept: no row for a session without 7 or 30 days.
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM cloud_sessions"), "0");
}

TEST_F(CloudSignIn, ACloudAccountNamedGuestNeverGivesTheGuestAPassword) {
    CloudDouble cloud;
    // The double is scripted to accept the guest name, with a token and a matching /auth/me
    // answer, so the sign-in succeeds and reaches the step that would normally store the password.
    cloud.script("/auth/login", json_answer(200, R"({"token":"ct-guest-1"})"));
    cloud.script("/auth/me", json_answer(200, R"({"username":"guest"})"));
    BackendFixture backend(cloud.base_url());
    const auto r = sign_in(backend, "guest", "chosen in the cloud");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(username_of(r), "guest");
    EXPECT_EQ(db_text(backend, "SELECT password_hash FROM users WHERE username = 'guest'"),
              auth::GUEST_PASSWORD_MARKER);
    // So the guest still never signs in locally: the next try goes to the cloud
    // again.
    ASSERT_EQ(sign_in(backend, "guest", "chosen in the cloud").status, 200);
    // Two sign-ins with two requests each, login and me. Had the first one stored a password, the
    // second would have matched locally and the count would differ.
    EXPECT_EQ(cloud.requests().size(), 4u);
}

TEST_F(CloudSignIn, RefusalsAndBrokenAnswers) {
    struct Case {
        const char* name;
        // Empty leaves the double to its own rules, which refuse "nobody" and answer 503 for
        // "busy".
        std::string path;
        std::optional<CannedAnswer> answer; // nullopt: the connection closes unanswered
        std::string username;
        int status;
        std::string body;
    };
    // The cases follow the order of the two requests. A refused login passes on the cloud's status
    // and body, while a refusal by /auth/me is given the backend's own text. A 2xx answer that
    // lacks a usable field is a 500 naming that field, and a number in place of the token counts
    // as missing.
    const Case cases[] = {
        {"refused", "", CannedAnswer{}, "nobody", 401,
         R"({"error":"wrong email or password","code":"bad_credentials"})"},
        {"the service's 503", "", CannedAnswer{}, "busy", 503, R"({"error":"down for maintenance"})"},
        {"hung up", "/auth/login", std::nullopt, "alice", 503, UNREACHABLE},
        {"empty 2xx", "/auth/login", json_answer(200, ""), "alice", 500,
         R"({"error":"cloud response is missing `token`"})"},
        {"numeric token", "/auth/login", json_answer(200, R"({"token":1})"), "alice", 500,
         R"({"error":"cloud response is missing `token`"})"},
        {"me refuses", "/auth/me", json_answer(401, R"({"error":"invalid token"})"), "alice", 401,
         R"({"error":"the cloud rejected the sign-in"})"},
        {"me hangs up", "/auth/me", std::nullopt, "alice", 503, UNREACHABLE},
        {"me without username", "/auth/me", json_answer(200, R"({"email":"a@b.c"})"), "alice", 500,
         R"({"error":"cloud response is missing `username`"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudDouble cloud;
        if (!c.path.empty()) {
            if (c.answer)
                cloud.script(c.path, *c.answer);
            else
                cloud.hang_up(c.path);
        }
        BackendFixture backend(cloud.base_url());
        const auto r = sign_in(backend, c.username, CloudDouble::PASSWORD);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.body, c.body);
        // The account is created only after both requests have succeeded, so a sign-in that fails
        // at /auth/me must not leave a row behind.
        EXPECT_EQ(db_text(backend, "SELECT count(*) FROM users WHERE username = 'alice'"), "0");
    }
}

TEST_F(CloudSignIn, MeInHtmlAnswersWithTheParsersText) {
    CloudDouble cloud;
    cloud.script("/auth/me", CannedAnswer{.body = "<html></html>"});
    BackendFixture backend(cloud.base_url());
    const auto r = sign_in(backend, "alice", CloudDouble::PASSWORD);
    ASSERT_EQ(r.status, 500);
    // Only the start of the message is compared; the rest is worded by nlohmann::json and carries
    // details such as the error position.
    EXPECT_TRUE(Json::parse(r.body).at("error").get<std::string>().starts_with("[json.exception.parse_error"))
        << r.body;
}

// The same name without a local row gets the cloud's 503 passed on. With a row, the password can
// be judged locally, so the answer is the ordinary 401 text.
TEST_F(CloudSignIn, A503WithALocalRowIsAWrongPassword) {
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    add_user(backend, "busy", std::nullopt, "local pass");
    EXPECT_EQ(sign_in(backend, "busy", "wrong").body, INVALID);
}

TEST_F(CloudSignIn, AnUnreachableCloud) {
    BackendFixture backend(unreachable_base_url());
    add_user(backend, "bob", std::nullopt, "local pass");
    // Without a local row only the cloud could decide, so its absence is reported. bob has a row,
    // and a wrong password for him is simply wrong.
    const auto unknown = sign_in(backend, "nobody", "x");
    EXPECT_EQ(unknown.status, 503);
    EXPECT_EQ(unknown.body, UNREACHABLE);
    // The attempt for "nobody" also tried the cloud. Clearing the log keeps its lines from
    // satisfying the waits below.
    logs->clear();
    EXPECT_EQ(sign_in(backend, "bob", "wrong").body, INVALID);
    EXPECT_TRUE(wait_for_log(*logs, CLOUD_LOG, "cloud request /auth/login failed: "));
    EXPECT_EQ(sign_in(backend, "bob", "local pass").status, 200);
    // This line comes from the background connect after a successful local sign-in, unlike the one
    // above, which comes from the request made while the client was waiting.
    EXPECT_TRUE(wait_for_log(*logs, CLOUD_LOG, "couldn't reach the cloud server: "));
}

TEST_F(CloudSignIn, ALocalSignInConnectsToTheCloudInTheBackground) {
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    const auto id = add_user(backend, "alice", std::nullopt, CloudDouble::PASSWORD);
    const auto r = sign_in(backend, "alice", CloudDouble::PASSWORD, 7);
    ASSERT_EQ(r.status, 200) << r.body;
    // Waiting for this line comes first, since the row and the request below are the work of the
    // background task and may not exist when the answer arrives.
    EXPECT_EQ(wait_for_log(*logs, CLOUD_LOG, "connected"), "connected to the cloud server for local user " + id);
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM cloud_sessions"), "1");
    const auto sent = cloud.requests();
    // A single request: the local user is already known, so the background connect logs in without
    // asking /auth/me.
    ASSERT_EQ(sent.size(), 1u);
    // The client's remember_days travels along, and its 7 days are why the session is stored.
    EXPECT_EQ(sent[0].body, R"({"username":"alice","password":"cloud-pass-1","remember_days":7})");
}

// bob exists only locally. The cloud's 401 arrives after he has been let in and must not change
// that answer.
TEST_F(CloudSignIn, AConnectTheCloudRefusesIsOnlyLogged) {
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    const auto id = add_user(backend, "bob", std::nullopt, "only local");
    ASSERT_EQ(sign_in(backend, "bob", "only local", 30).status, 200);
    EXPECT_EQ(wait_for_log(*logs, CLOUD_LOG, "cloud login failed"),
              "cloud login failed (401 Unauthorized) for local user " + id + " - not connected until the next sign-in");
    // Checked after the log line, because before the task has finished the table would be empty in
    // any case.
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM cloud_sessions"), "0");
}
