// Registration, e-mail verification, sign-in codes and password reset, through the
// real server against the loopback cloud double.
#include "auth/password.hpp"
#include "routes/auth_client.hpp"
#include "support/cloud_double.hpp"

#include <gtest/gtest.h>

using namespace corvila;
using namespace corvila::test;

namespace {

// Builds a scripted answer marked as JSON. The body goes in as text without being parsed, so a
// test can also script fields of the wrong type.
CannedAnswer json_answer(int status, const std::string& body) {
    return {.status = status, .headers = {{"content-type", "application/json"}}, .body = body};
}

// The tests compare these texts with the whole response body, so key order and spacing count as
// much as the words.
const std::string INVALID_CODE = R"({"error":"invalid code","code":"invalid_code"})";
const std::string NOT_CONFIGURED =
    R"({"error":"no Corvila cloud server is configured for this app (cloud.toml) - accounts can't be created or verified","code":"cloud_not_configured"})";
// Differs from NOT_CONFIGURED in its cause: here a base URL is set but no answer comes back. Both
// travel with status 503, so only the body tells them apart.
const std::string UNREACHABLE =
    R"({"error":"can't reach the Corvila cloud - check your internet connection and try again","code":"cloud_unreachable"})";

// Throws when the body is not JSON or has no string `username`, so callers assert status 200 first
// to get a readable failure.
std::string username_of(const RawResponse& r) { return Json::parse(r.body).at("username").get<std::string>(); }

RawResponse post(const BackendFixture& backend, const std::string& route, const Json& body) {
    return post_json(backend, "/api/auth/" + route, body.dump());
}

// With the default argument the request still carries `remember_days`, as an explicit JSON null
// rather than a missing key.
RawResponse verify(const BackendFixture& backend, const std::string& email, const std::string& code,
                   const Json& remember_days = nullptr) {
    return post(backend, "verify-email", {{"email", email}, {"code", code}, {"remember_days", remember_days}});
}

// The cloud's last request to `target`.
RecordedRequest last_sent(const CloudDouble& cloud, const std::string& target) {
    // Searches from the newest request backwards, so a repeated call to the same target yields its
    // latest body. Targets are recorded with the `/api` prefix, while the paths given to `script`
    // and `hang_up` go without it.
    const auto sent = cloud.requests();
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
        if (it->target == target) return *it;
    // Records a failure without ending the test; the empty request returned next then fails the
    // caller's body comparison too.
    ADD_FAILURE() << "nothing sent to " << target;
    return {};
}

// Whether `password` signs `username` in locally: the cloud's sign-in hangs up, so
// only the local check can answer 200.
bool signs_in_offline(const BackendFixture& backend, const std::string& username, const std::string& password) {
    // Means something only after the caller has done `cloud.hang_up("/auth/login")`; otherwise a
    // 200 could come from the cloud's own check.
    return sign_in(backend, username, password).status == 200;
}

// Logs at every level, to show no password reaches them.
class EmailSignIn : public testing::Test {
protected:
    // Runs after a fatal assertion as well, so a failed test does not leave its capturing logger
    // installed for the next one.
    void TearDown() override { log::install_null_logger(); }
    // Looks for a plain, case-sensitive substring in the message of each record; other parts of a
    // record are not searched.
    bool logged(const std::string& text) const {
        for (const auto& r : logs->records())
            if (r.message.find(text) != std::string::npos) return true;
        return false;
    }
    // Initialised with the fixture object, before the test body starts, so whatever the back end
    // logs while starting is captured too.
    std::shared_ptr<log::CaptureSink> logs = log::capture_logs("trace");
};

} // namespace

// Follows one pending password from registration to local account. The back end holds it between
// the two requests, a later accepted registration replaces it, and the verification with the right
// code turns it into the account's local password.
TEST_F(EmailSignIn, RegisteringTwiceKeepsTheSecondPasswordForTheVerification) {
    CloudDouble cloud;
    // The service accepts both registrations, answering 201 as services do.
    const std::string accepted = R"({"email":"new@example.com","status":"verification_sent"})";
    // The script answers both passes of the loop. Without it the double refuses the second
    // registration of an address with 409, as AKnownEmailIsRefusedAndNothingIsKept shows.
    cloud.script("/auth/register", json_answer(201, accepted));
    cloud.hang_up("/auth/login");
    BackendFixture backend(cloud.base_url());

    for (const char* password : {"first-secret", "second-secret"}) {
        const auto r = post(backend, "register", {{"email", " New@Example.com"}, {"password", password}});
        // The service's 201 reaches the web UI as 200, while the body is passed on unchanged.
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, accepted);
    }
    // The service gets the address with its leading blank and capitals; trimming and lower-casing
    // serve only the local lookup.
    EXPECT_EQ(last_sent(cloud, "/api/auth/register").body,
              R"({"email":" New@Example.com","password":"second-secret"})");

    // A refused code keeps the password for the next try.
    const auto wrong = verify(backend, "new@example.com", "000000");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.body, INVALID_CODE);
    // A refused code must not leave a half-made account behind.
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM users WHERE username = 'new'"), "0");

    // Blanks and capitals differ from those of the registration, yet the same pending password has
    // to be found. The 30 days become a token lifetime of 30 * 86400 = 2592000 seconds, checked to
    // within 5.
    const auto right = verify(backend, "  NEW@Example.com ", CloudDouble::VERIFY_CODE, 30);
    ASSERT_EQ(right.status, 200) << right.body;
    EXPECT_EQ(username_of(right), "new");
    EXPECT_NEAR(lifetime_of(token_of(right)), 2592000, 5);
    // Sent as typed, remember_days always there.
    EXPECT_EQ(last_sent(cloud, "/api/auth/verify-email").body,
              R"({"email":"  NEW@Example.com ","code":"123456","remember_days":30})");
    // The stored address is the trimmed lower-case one, although both requests carried other
    // spellings.
    EXPECT_EQ(db_text(backend, "SELECT email FROM users WHERE username = 'new'"), "new@example.com");

    EXPECT_TRUE(signs_in_offline(backend, "new", "second-secret"));
    // Had the first password been kept beside the second, or instead of it, this sign-in would
    // succeed.
    EXPECT_FALSE(signs_in_offline(backend, "new", "first-secret"));
    // Waits for the line that the failed cloud sign-ins leave. It also proves that log records
    // arrive at all, without which the two absence checks below would pass on an empty log.
    EXPECT_TRUE(wait_for_log(*logs, "qx_corvila_lib::cloud", "couldn't reach the cloud server: "));
    EXPECT_FALSE(logged("first-secret"));
    EXPECT_FALSE(logged("second-secret"));
}

// The two sides of the lookup are treated differently. The password is filed under the e-mail
// exactly as the service's register answer spells it, while the verification searches with the
// typed e-mail, trimmed and lower-cased. A service spelling that is not already in that form is
// therefore never matched.
TEST_F(EmailSignIn, TheVerificationFindsThePasswordByTrimmedFullLowerCase) {
    struct Case {
        const char* name;
        std::string spelled; // the e-mail as the service's register answer spells it
        std::string typed;   // the e-mail of the verification
        bool found;
    };
    const Case cases[] = {
        {"ASCII case and blanks", "ann@example.com", "  ANN@Example.com ", true},
        {"dotted capital I", "i\u0307@example.com", "\u0130@example.com", true},
        {"final sigma", "\u03c3\u03b1\u03c2@example.com", "\u03a3\u0391\u03a3@example.com", true},
        {"no-break and ideographic spaces", "ida@example.com", "\u00a0ida@example.com\u3000", true},
        {"capitals in the service's spelling", "Bea@Example.com", "Bea@Example.com", false},
        {"blank in the service's spelling", " cy@example.com", " cy@example.com", false},
    };
    CloudDouble cloud;
    cloud.hang_up("/auth/login");
    BackendFixture backend(cloud.base_url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the previous row's answer, so each registration is filed under this row's
        // spelling.
        cloud.script("/auth/register", json_answer(200, Json{{"email", c.spelled}}.dump()));
        ASSERT_EQ(post(backend, "register", {{"email", c.typed}, {"password", "kept pass"}}).status, 200);
        const auto r = verify(backend, c.typed, CloudDouble::VERIFY_CODE);
        ASSERT_EQ(r.status, 200) << r.body;
        // A missed lookup does not fail the verification: the account exists and the answer is
        // 200, but the registered password does not open it offline. The username is read from the
        // answer because each row makes a different account.
        EXPECT_EQ(signs_in_offline(backend, username_of(r), "kept pass"), c.found);
    }
}

// The pending password is used up once the service accepts the code, even if the sign-in then
// breaks off. This differs from a refused code, which leaves it in place for another try.
TEST_F(EmailSignIn, AVerificationWhoseSignInFailsLosesTheKeptPassword) {
    CloudDouble cloud;
    cloud.hang_up("/auth/login");
    BackendFixture backend(cloud.base_url());
    ASSERT_EQ(post(backend, "register", {{"email", "dee@example.com"}, {"password", "kept pass"}}).status, 200);

    // The code itself is right, so the failure comes one step later, when the back end asks the
    // service whose token it has received.
    cloud.script("/auth/me", json_answer(401, R"({"error":"invalid token"})"));
    const auto failed = verify(backend, "dee@example.com", CloudDouble::VERIFY_CODE);
    EXPECT_EQ(failed.status, 401);
    // The web UI gets the back end's own wording, not the service's "invalid token".
    EXPECT_EQ(failed.body, R"({"error":"the cloud rejected the sign-in"})");
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM users WHERE username = 'dee'"), "0");
    // Neither a user nor a cloud session may remain from a sign-in that did not finish.
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM cloud_sessions"), "0");

    // Brings back the double's default answer, so the second verification can run to its end.
    cloud.unscript("/auth/me");
    const auto again = verify(backend, "dee@example.com", CloudDouble::VERIFY_CODE);
    ASSERT_EQ(again.status, 200) << again.body;
    // The second verification makes the account, but the password went with the first one, so it
    // no longer signs in.
    EXPECT_FALSE(signs_in_offline(backend, "dee", "kept pass"));
}

// The address in the service's answer is the key for the pending password. Without a string there,
// nothing can be filed, and the typed address is not used in its place.
TEST_F(EmailSignIn, ARegistrationAnswerWithoutAnEmailKeepsNothing) {
    struct Case {
        const char* name;
        CannedAnswer answer;
        std::string body; // answered to the web UI
    };
    // Each answer is a success, so the web UI sees 200 throughout, even for the 202. A body that
    // is not JSON is replaced by "{}"; valid JSON is passed on even when its `email` is unusable.
    const Case cases[] = {
        {"not JSON", {.status = 202, .body = "<p>queued</p>"}, "{}"},
        {"email not a string", json_answer(200, R"({"email":["eve@example.com"]})"),
         R"({"email":["eve@example.com"]})"},
        {"no email", json_answer(200, R"({"status":"verification_sent"})"), R"({"status":"verification_sent"})"},
    };
    CloudDouble cloud;
    cloud.hang_up("/auth/login");
    BackendFixture backend(cloud.base_url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.script("/auth/register", c.answer);
        const auto r = post(backend, "register", {{"email", "eve@example.com"}, {"password", "kept pass"}});
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.body);
    }
    // The verification still succeeds and makes the account; only the password typed at
    // registration is missing from it.
    ASSERT_EQ(verify(backend, "eve@example.com", CloudDouble::VERIFY_CODE).status, 200);
    EXPECT_FALSE(signs_in_offline(backend, "eve", "kept pass"));
}

// Covers the three routes that merely ask the service to send a mail. They forward the address,
// relay the answer and leave pending registrations alone.
TEST_F(EmailSignIn, RequestRoutesRelayTheServicesAnswer) {
    struct Case {
        std::string route, cloud_path;
        std::optional<CannedAnswer> answer; // nullopt: the double's default
        int status;
        std::string body;
    };
    // Any success becomes 200, as with 204 and 202, while 429 and 422 keep their status. A body
    // that is empty or not JSON turns into "{}". The row with "z" before "a" shows that relayed
    // keys keep the service's order instead of being sorted.
    const std::vector<Case> cases = {
        {"resend-verification", "/auth/resend-verification", std::nullopt, 200, R"({"sent":true})"},
        {"login-code/request", "/auth/login-code/request", std::nullopt, 200, R"({"sent":true})"},
        {"password-reset/request", "/auth/password-reset/request", std::nullopt, 200, R"({"sent":true})"},
        {"login-code/request", "/auth/login-code/request", CannedAnswer{.status = 204}, 200, "{}"},
        {"password-reset/request", "/auth/password-reset/request", json_answer(202, R"({"z":1,"a":{"y":2,"b":3}})"),
         200, R"({"z":1,"a":{"y":2,"b":3}})"},
        {"resend-verification", "/auth/resend-verification",
         json_answer(429, R"({"error":"slow down","retry_after":30})"), 429,
         R"({"error":"slow down","retry_after":30})"},
        {"password-reset/request", "/auth/password-reset/request", CannedAnswer{.status = 422, .body = "<html>"}, 422,
         "{}"},
    };
    CloudDouble cloud;
    cloud.hang_up("/auth/login");
    BackendFixture backend(cloud.base_url());
    // Puts a password in waiting before the requests below, which use another spelling of the same
    // address. A route that dropped it by its normalised key would be caught at the end.
    ASSERT_EQ(post(backend, "register", {{"email", "fay@example.com"}, {"password", "kept pass"}}).status, 200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route + " " + std::to_string(c.status));
        // Clearing the script in the other branch keeps a default row from inheriting an answer
        // set by an earlier row for the same path.
        if (c.answer)
            cloud.script(c.cloud_path, *c.answer);
        else
            cloud.unscript(c.cloud_path);
        // The extra `code` field is accepted but not forwarded, which the exact body comparison
        // below proves.
        const auto r = post(backend, c.route, {{"email", " Fay@Example.com "}, {"code", "ignored"}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(last_sent(cloud, "/api" + c.cloud_path).body, R"({"email":" Fay@Example.com "})");
    }
    // None of them touched the kept password.
    ASSERT_EQ(verify(backend, "fay@example.com", CloudDouble::VERIFY_CODE).status, 200);
    EXPECT_TRUE(signs_in_offline(backend, "fay", "kept pass"));
}

// A registration refused by the service must not overwrite the password waiting from an earlier,
// accepted one; otherwise the verification would install "second pass".
TEST_F(EmailSignIn, AKnownEmailIsRefusedAndNothingIsKept) {
    CloudDouble cloud;
    cloud.hang_up("/auth/login");
    BackendFixture backend(cloud.base_url());
    ASSERT_EQ(post(backend, "register", {{"email", "gil@example.com"}, {"password", "first pass"}}).status, 200);
    const auto taken = post(backend, "register", {{"email", "gil@example.com"}, {"password", "second pass"}});
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body, R"({"error":"email already registered","code":"email_taken"})");
    ASSERT_EQ(verify(backend, "gil@example.com", CloudDouble::VERIFY_CODE).status, 200);
    EXPECT_TRUE(signs_in_offline(backend, "gil", "first pass"));
    EXPECT_FALSE(signs_in_offline(backend, "gil", "second pass"));
}

// A code sign-in carries no password. An account that already exists locally keeps the one it has,
// and a new account gets a hash of one nobody typed.
TEST_F(EmailSignIn, ACodeSignInKeepsALocalPasswordAndGivesANewAccountARandomOne) {
    CloudDouble cloud;
    cloud.hang_up("/auth/login");
    BackendFixture backend(cloud.base_url());
    add_user(backend, "bob", "bob@example.com", "local pass");
    auto code = [&](const std::string& email, const std::string& value, const Json& remember_days = nullptr) {
        return post(backend, "login-code/verify",
                    {{"email", email}, {"code", value}, {"remember_days", remember_days}});
    };

    // A code that is valid for verifying an e-mail is refused here, so the codes of the two flows
    // are not interchangeable.
    EXPECT_EQ(code("bob@example.com", CloudDouble::VERIFY_CODE).body, INVALID_CODE);
    const auto bob = code("bob@example.com", CloudDouble::LOGIN_CODE, 7);
    ASSERT_EQ(bob.status, 200) << bob.body;
    EXPECT_EQ(username_of(bob), "bob");
    // 7 days * 86400 = 604800 seconds.
    EXPECT_NEAR(lifetime_of(token_of(bob)), 604800, 5);
    EXPECT_EQ(last_sent(cloud, "/api/auth/login-code/verify").body,
              R"({"email":"bob@example.com","code":"654321","remember_days":7})");
    EXPECT_TRUE(signs_in_offline(backend, "bob", "local pass"));
    // The refused code left no session, so the one row belongs to the successful sign-in.
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM cloud_sessions"), "1");

    const auto cat = code("cat@example.com", CloudDouble::LOGIN_CODE);
    ASSERT_EQ(cat.status, 200) << cat.body;
    EXPECT_EQ(username_of(cat), "cat");
    // With `remember_days` null the token lasts one day, 86400 seconds.
    EXPECT_NEAR(lifetime_of(token_of(cat)), 86400, 5);
    EXPECT_EQ(db_text(backend, "SELECT email_verified FROM users WHERE username = 'cat'"), "1");
    // The test cannot know the random password, so it checks the length of the stored hash instead
    // of signing in.
    EXPECT_EQ(db_text(backend, "SELECT length(password_hash) FROM users WHERE username = 'cat'"), "97");
}

// A confirmed reset replaces the local hash straight away, without waiting for a later online
// sign-in with the new password.
TEST_F(EmailSignIn, AResetSignsInWithTheNewPasswordWhichWorksOfflineAtOnce) {
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    add_user(backend, "bob", "bob@example.com", "old pass");
    auto confirm = [&](const std::string& code, const Json& remember_days) {
        return post(
            backend, "password-reset/confirm",
            {{"email", "bob@example.com"}, {"code", code}, {"password", "abc"}, {"remember_days", remember_days}});
    };
    // The wrong kind of code changes nothing that would stop the right one from working next.
    EXPECT_EQ(confirm(CloudDouble::LOGIN_CODE, 30).body, INVALID_CODE);
    // A new password of 3 characters: the service decides, there is no local rule.
    const auto r = confirm(CloudDouble::RESET_CODE, 30);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(username_of(r), "bob");
    EXPECT_NEAR(lifetime_of(token_of(r)), 2592000, 5);
    EXPECT_EQ(last_sent(cloud, "/api/auth/password-reset/confirm").body,
              R"({"email":"bob@example.com","code":"111111","password":"abc","remember_days":30})");

    // Cut off only now, after the reset. No sign-in with "abc" has taken place before this point,
    // so the offline success below can come only from what the reset stored.
    cloud.hang_up("/auth/login");
    EXPECT_TRUE(signs_in_offline(backend, "bob", "abc"));
    EXPECT_FALSE(signs_in_offline(backend, "bob", "old pass"));
    EXPECT_TRUE(wait_for_log(*logs, "qx_corvila_lib::cloud", "couldn't reach the cloud server: "));
}

// Runs each route against two back ends, one without a cloud address and one whose address does
// not answer. Both refuse with 503, and the text says which case it is.
TEST(EmailSignInCloud, WithoutACloudOrWithoutAnAnswerEveryRouteAnswers503) {
    // The bodies are complete and well typed on purpose: a misfit would be refused with a 4xx
    // status before the cloud is considered.
    const std::pair<std::string, Json> calls[] = {
        {"register", {{"email", "a@b.c"}, {"password", "p"}}},
        {"verify-email", {{"email", "a@b.c"}, {"code", "123456"}}},
        {"resend-verification", {{"email", "a@b.c"}}},
        {"login-code/request", {{"email", "a@b.c"}}},
        {"login-code/verify", {{"email", "a@b.c"}, {"code", "654321"}}},
        {"password-reset/request", {{"email", "a@b.c"}}},
        {"password-reset/confirm", {{"email", "a@b.c"}, {"code", "111111"}, {"password", "p"}}},
    };
    BackendFixture none;
    BackendFixture unreachable(unreachable_base_url());
    for (const auto& [route, body] : calls) {
        SCOPED_TRACE(route);
        const auto a = post(none, route, body);
        EXPECT_EQ(a.status, 503);
        EXPECT_EQ(a.body, NOT_CONFIGURED);
        const auto b = post(unreachable, route, body);
        EXPECT_EQ(b.status, 503);
        EXPECT_EQ(b.body, UNREACHABLE);
    }
    // No failed call may create an account, the registration and the verification included.
    EXPECT_EQ(db_text(unreachable, "SELECT count(*) FROM users"), "1"); // the guest only
}

// The status tells how far reading got: 415 without a JSON content type, 400 when the text is not
// JSON, 422 when it is JSON of the wrong shape.
TEST(EmailSignInCloud, BodiesThatDoNotFitAreRefusedBeforeTheServiceIsAsked) {
    struct Case {
        std::string route, content_type, body;
        int status;
        std::string text; // the start of the reader's text
    };
    const std::string json = "application/json";
    const std::string misfit = "Failed to deserialize the JSON body into the target type: ";
    // An empty body counts as a parse failure (400), whereas "[]" parses and fails only on its
    // shape (422). Rows that give the bare `misfit` text check just the common start, not the
    // detail after it.
    const Case cases[] = {
        {"register", "", R"({"email":"a@b.c","password":"p"})", 415,
         "Expected request with `Content-Type: application/json`"},
        {"register", json, "{\"email\":", 400, "Failed to parse the request body as JSON: "},
        {"register", json, R"({"email":"a@b.c"})", 422, misfit + "missing field `password`"},
        {"register", json, R"({"email":"a@b.c","email":"d@e.f","password":"p"})", 422,
         misfit + "duplicate field `email`"},
        {"verify-email", json, R"({"email":"a@b.c","code":123456})", 422, misfit + "code: invalid type"},
        {"verify-email", json, R"({"email":"a@b.c","code":"1","remember_days":30.5})", 422, misfit},
        {"login-code/verify", json, R"({"email":"a@b.c","code":"1","remember_days":"7"})", 422, misfit},
        {"login-code/request", json, "[]", 422, misfit},
        {"resend-verification", json, "", 400, "Failed to parse the request body as JSON: "},
        {"password-reset/request", json, R"({"mail":"a@b.c"})", 422, misfit + "missing field `email`"},
        {"password-reset/confirm", json, R"({"email":"a@b.c","code":"1"})", 422, misfit + "missing field `password`"},
    };
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route + " " + c.body);
        // An empty `content_type` leaves the header out altogether rather than sending it with no
        // value.
        const std::string headers = c.content_type.empty() ? "" : "content-type: " + c.content_type + "\r\n";
        // If no response arrives, the default RawResponse makes the status check fail instead of
        // ending the test with an exception.
        const auto r =
            raw_request(backend.port(), request_text("POST", "/api/auth/" + c.route, backend.port(), headers, c.body))
                .value_or(RawResponse{});
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.body.starts_with(c.text)) << r.body;
    }
    // Checked once after the loop, so a single forwarded request from whichever row would fail it.
    EXPECT_TRUE(cloud.requests().empty());
}
