// Renewal and password change, behind the session check.
#include "auth/password.hpp"
#include "routes/auth_client.hpp"
#include "support/cloud_double.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace corvila;
using namespace corvila::test;

namespace {

// Fields not named here keep the defaults of CannedAnswer. The content type is set so that the
// backend receives the scripted body as JSON.
CannedAnswer json_answer(int status, const std::string& body) {
    return {.status = status, .headers = {{"content-type", "application/json"}}, .body = body};
}

// value() throws when there is no alice row, so call this only after she has signed in.
std::string alice_hash(const BackendFixture& backend) {
    return db_text(backend, "SELECT password_hash FROM users WHERE username = 'alice'").value();
}

} // namespace

// A lifetime is days times 86400 seconds: 7 days give 604800, and a body without remember_days
// gives one day. The margin of 5 allows for time passing between issue and check.
TEST(Renew, GivesANewTokenForTheRequestsLifetime) {
    BackendFixture backend;
    const auto guest = backend.guest_token();
    const auto r = post_json(backend, "/api/auth/renew", R"({"remember_days":7})", guest);
    EXPECT_EQ(Json::parse(r.body).at("username"), "guest");
    EXPECT_NEAR(lifetime_of(token_of(r)), 604800, 5);
    EXPECT_NEAR(lifetime_of(token_of(post_json(backend, "/api/auth/renew", "{}", guest))), 86400, 5);
    // The session check reads first; then the body is required.
    auto bad =
        raw_request(backend.port(), request_text("POST", "/api/auth/renew", backend.port(),
                                                 "authorization: Bearer x\r\ncontent-type: text/plain\r\n", "{}"));
    // This request has both a bad token and a wrong content type. Getting 401 rather than 415
    // shows which check runs first.
    EXPECT_EQ(bad->status, 401);
    EXPECT_EQ(bad->body, R"({"error":"invalid or expired token"})");
    // The token is good here, but there is neither a body nor a content type, so the request gets
    // past the session check and fails on the media type.
    auto plain = raw_request(backend.port(), request_text("POST", "/api/auth/renew", backend.port(),
                                                          "authorization: Bearer " + guest + "\r\n"));
    EXPECT_EQ(plain->status, 415);
    EXPECT_EQ(post_json(backend, "/api/auth/renew", R"({"remember_days":"7"})", guest).status, 422);
}

// The cloud double numbers its tokens, which lets the test follow them: sign-in yields ct-alice-1
// and the first renewal ct-alice-2. Each renewal must send the token that the previous step
// brought.
TEST(Renew, RenewsTheCloudSessionAndKeepsItOnlyFor7Or30Days) {
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    const auto local = token_of(sign_in(backend, "alice", CloudDouble::PASSWORD,
                                        30)); // cloud token ct-alice-1
    ASSERT_EQ(db_text(backend, "SELECT count(*) FROM cloud_sessions"), "1");

    // An explicit null counts like a missing value and gives a one-day local token.
    EXPECT_NEAR(lifetime_of(token_of(post_json(backend, "/api/auth/renew", R"({"remember_days":null})", local))), 86400,
                5);
    auto sent = cloud.requests().back();
    EXPECT_EQ(sent.target, "/api/auth/renew");
    EXPECT_EQ(sent.header("authorization"), "Bearer ct-alice-1");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // The null is passed on to the cloud as null, not dropped or replaced by a number.
    EXPECT_EQ(sent.body, R"({"remember_days":null})");
    // The new cloud token is held in memory only.
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM cloud_sessions"), "0");

    token_of(post_json(backend, "/api/auth/renew", R"({"remember_days":30})", local));
    // The stored row was gone before this request, so ct-alice-2 can only have come from memory.
    // Asking for 30 days then brings the row back.
    EXPECT_EQ(cloud.requests().back().header("authorization"), "Bearer ct-alice-2");
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM cloud_sessions"), "1");
}

TEST(Renew, AFailedCloudRenewalKeepsTheCloudSessionAndStillAnswers) {
    auto logs = log::capture_logs("warn");
    // Both ways to fail, a refusal with a status and a connection closed without an answer, must
    // end the same way, so they share all the checks.
    for (const bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "hung up" : "refused");
        CloudDouble cloud;
        BackendFixture backend(cloud.base_url());
        const auto local = token_of(sign_in(backend, "alice", CloudDouble::PASSWORD, 30));
        // Read before the failure is set up. The same text afterwards shows that the stored
        // session was neither replaced nor removed.
        const auto kept = db_text(backend, "SELECT token FROM cloud_sessions");
        if (hang_up)
            cloud.hang_up("/auth/renew");
        else
            cloud.script("/auth/renew", json_answer(401, R"({"error":"invalid token"})"));
        // Drops whatever the sign-in logged, since the comparison below expects exactly one
        // record.
        logs->clear();
        const auto r = post_json(backend, "/api/auth/renew", R"({"remember_days":7})", local);
        EXPECT_NEAR(lifetime_of(token_of(r)), 604800, 5);
        EXPECT_EQ(logs->records(),
                  (std::vector<log::Record>{{log::Level::warn, "qx_corvila_lib::auth",
                                             "couldn't renew the cloud session - keeping the current one"}}));
        EXPECT_EQ(db_text(backend, "SELECT token FROM cloud_sessions"), kept);
        // The row only shows what is stored. A second renewal that again carries ct-alice-1 shows
        // that the token in memory was kept too.
        token_of(post_json(backend, "/api/auth/renew", "{}", local));
        EXPECT_EQ(cloud.requests().back().header("authorization"), "Bearer ct-alice-1");
    }
    log::install_null_logger();
}

// A cloud is configured, but the guest token has no cloud session behind it, so the renewal stays
// local.
TEST(Renew, WithoutACloudSessionNothingIsSent) {
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    token_of(post_json(backend, "/api/auth/renew", "{}", backend.guest_token()));
    EXPECT_EQ(cloud.requests().size(), 0u);
}

TEST(ChangePassword, LocallyChecksTheCurrentPasswordThenTheLength) {
    BackendFixture backend;
    add_user(backend, "alice", std::nullopt, "old password");
    const auto local = token_of(sign_in(backend, "alice", "old password"));
    struct Case {
        std::string token, current, next;
        int status;
        std::string body;
    };
    // The order counts, because the last case changes the password the others rely on. "wrong"
    // with "short" fails on both grounds and reports the current password, so that is checked
    // first. Length is counted in characters: six "é" take 12 bytes in UTF-8 and are still too
    // short, while seven pass.
    const Case cases[] = {
        {backend.guest_token(), "x", "long enough", 400, R"({"error":"the guest session has no password"})"},
        {local, "wrong", "short", 400, R"({"error":"your current password isn't right"})"},
        {local, "old password", "123456", 400, R"({"error":"the new password is too short"})"},
        {local, "old password", "éééééé", 400, R"({"error":"the new password is too short"})"},
        {local, "old password", "ééééééé", 200, R"({"changed":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        const Json body{{"current_password", c.current}, {"new_password", c.next}};
        const auto r = post_json(backend, "/api/auth/change-password", body.dump(), c.token);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
    // The sign-ins prove that the stored password really changed, not just that the answer said
    // so.
    EXPECT_EQ(sign_in(backend, "alice", "old password").status, 401);
    EXPECT_EQ(sign_in(backend, "alice", "ééééééé").status, 200);
    // The session stays.
    EXPECT_EQ(post_json(backend, "/api/auth/renew", "{}", local).status, 200);
}

// "abc" is below the local minimum of seven characters and still goes through, because the length
// rule is left to the cloud here.
TEST(ChangePassword, WithACloudTheCloudDecides) {
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    const auto local = token_of(sign_in(backend, "alice", CloudDouble::PASSWORD));
    const Json body{{"current_password", CloudDouble::PASSWORD}, {"new_password", "abc"}};
    const auto r = post_json(backend, "/api/auth/change-password", body.dump(), local);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"changed":true})");
    const auto sent = cloud.requests();
    // Guards the size() - 2 below, which would wrap around to a huge index if fewer than two
    // requests had been sent.
    ASSERT_GE(sent.size(), 2u);
    // The row has an e-mail address: the fresh sign-in uses it, without
    // remember_days.
    EXPECT_EQ(sent[sent.size() - 2].target, "/api/auth/login");
    EXPECT_EQ(sent[sent.size() - 2].body, R"({"username":"Alice@Example.com","password":"cloud-pass-1"})");
    EXPECT_EQ(sent.back().target, "/api/auth/change-password");
    // ct-alice-2 belongs to the fresh sign-in made for this change; the session from the first
    // sign-in holds ct-alice-1.
    EXPECT_EQ(sent.back().header("authorization"), "Bearer ct-alice-2");
    EXPECT_EQ(sent.back().body, R"({"current_password":"cloud-pass-1","new_password":"abc"})");
    // The local hash takes the new password as well, so a local sign-in keeps matching the cloud.
    EXPECT_TRUE(auth::verify_password("abc", alice_hash(backend)));
}

TEST(ChangePassword, CloudRefusals) {
    struct Case {
        const char* name;
        // Empty means that nothing is scripted and the double answers by its own rules; the answer
        // field is then ignored.
        std::string path;
        std::optional<CannedAnswer> answer; // nullopt: hung up
        std::string current;
        int status;
        std::string body;
    };
    // A cloud refusal passes through with its status and JSON body, extra fields such as retry
    // included. A body that is not JSON becomes "{}" under the same status. Two cases get the
    // backend's own text: a login answer without a token gives 500, and a lost connection gives
    // 503.
    const Case cases[] = {
        {"wrong current", "", CannedAnswer{}, "wrong", 400, R"({"error":"your current password isn't right"})"},
        {"rate limited", "/auth/login", json_answer(429, R"({"error":"slow down","retry":3})"), CloudDouble::PASSWORD,
         429, R"({"error":"slow down","retry":3})"},
        {"no token", "/auth/login", json_answer(200, "{}"), CloudDouble::PASSWORD, 500,
         R"({"error":"cloud response is missing `token`"})"},
        {"change refused", "/auth/change-password", json_answer(400, R"({"error":"too weak"})"), CloudDouble::PASSWORD,
         400, R"({"error":"too weak"})"},
        {"change refused, not JSON", "/auth/change-password", CannedAnswer{.status = 418, .body = "teapot"},
         CloudDouble::PASSWORD, 418, "{}"},
        {"change hung up", "/auth/change-password", std::nullopt, CloudDouble::PASSWORD, 503,
         R"({"error":"can't reach the Corvila cloud - check your internet connection and try again","code":"cloud_unreachable"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudDouble cloud;
        BackendFixture backend(cloud.base_url());
        // Must come before the scripting below, since this sign-in uses /auth/login itself and
        // would otherwise meet the failure meant for the password change.
        const auto local = token_of(sign_in(backend, "alice", CloudDouble::PASSWORD));
        const auto before = alice_hash(backend);
        if (!c.path.empty()) {
            if (c.answer)
                cloud.script(c.path, *c.answer);
            else
                cloud.hang_up(c.path);
        }
        const Json body{{"current_password", c.current}, {"new_password", "new password"}};
        const auto r = post_json(backend, "/api/auth/change-password", body.dump(), local);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        // Whichever step the cloud refuses at, the local password must stay as it was, or the two
        // would drift apart.
        EXPECT_EQ(alice_hash(backend), before);
    }
}

TEST(CloudSessions, ARestartKeeps7And30DaySessionsOnly) {
    // 7 and 30 are the lifetimes that are stored; 1 stands for the sessions that are held in
    // memory only.
    for (const int days : {7, 30, 1}) {
        SCOPED_TRACE(days);
        CloudDouble cloud;
        TempDir root;
        std::string local;
        {
            // The inner scope destroys the first backend before the second opens the same
            // directory, so whatever the second knows it has read from disk. The local token is
            // declared outside because it must outlive the restart.
            BackendFixture before(cloud.base_url(), root.path());
            local = token_of(sign_in(before, "alice", CloudDouble::PASSWORD,
                                     days)); // cloud token ct-alice-1
        }
        BackendFixture after(cloud.base_url(), root.path());
        // Counted after the restart, so the checks below see only what the renewal itself sends.
        const auto sent = cloud.requests().size();
        // The local token still works in all three cases, even where its cloud session is gone.
        token_of(post_json(after, "/api/auth/renew", "{}", local));
        if (days == 1) {
            EXPECT_EQ(cloud.requests().size(), sent); // no cloud session came back
        } else {
            ASSERT_EQ(cloud.requests().size(), sent + 1);
            EXPECT_EQ(cloud.requests().back().header("authorization"), "Bearer ct-alice-1");
        }
    }
}
