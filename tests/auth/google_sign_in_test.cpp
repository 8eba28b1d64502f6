// The Google desktop sign-in through the real server: the double plays the cloud
// and the test plays the browser.
#include "http/client.hpp"
#include "routes/auth_client.hpp"
#include "support/cloud_double.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace corvila;
using namespace corvila::test;

namespace {

// Ends inside an open h2 element, which `page` closes. The tests compare whole pages, so a change
// of style or markup has to be made here too.
const std::string PAGE_START =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Corvila</title></head><body "
    "style=\"font-family:-apple-system,system-ui,sans-serif;display:flex;align-items:center;justify-content:center;"
    "height:90vh;color:#1f2933\"><div style=\"text-align:center\"><h2>";

// Inserts both texts as they are. A caller expecting special characters must pass them already
// escaped.
std::string page(const std::string& heading, const std::string& message) {
    return PAGE_START + heading + "</h2><p>" + message + "</p></div></body></html>";
}

const std::string SIGNED_IN = page("You're signed in", "You can close this tab and return to Corvila.");
// Shown with status 200 for an unknown nonce, and also for one whose attempt has finished or been
// collected.
const std::string EXPIRED = page("Sign-in expired", "Start the Google sign-in again from Corvila.");
const std::string UNKNOWN = R"({"error":"unknown sign-in attempt"})";

// Sends a raw request so that tests can leave out or change the content type and the body. The
// defaults start an attempt without `remember_days`.
RawResponse begin(const BackendFixture& backend, const std::string& headers = "content-type: application/json\r\n",
                  const std::string& body = "{}") {
    return raw_request(backend.port(),
                       request_text("POST", "/api/auth/google/desktop-begin", backend.port(), headers, body))
        .value_or(RawResponse{});
}

std::string nonce_of(const RawResponse& r) { return Json::parse(r.body).at("nonce").get<std::string>(); }

// The query is appended untouched, so callers do their own percent-encoding.
RawResponse complete(const BackendFixture& backend, const std::string& query) {
    return get(backend, "/api/auth/google/desktop-complete?" + query);
}

RawResponse poll(const BackendFixture& backend, const std::string& nonce) {
    return get(backend, "/api/auth/google/desktop-poll?nonce=" + nonce);
}

class GoogleSignIn : public testing::Test {
protected:
    void TearDown() override { log::install_null_logger(); }
    // Debug level is enough to capture the request log, which the first test searches for the
    // masked token.
    std::shared_ptr<log::CaptureSink> logs = log::capture_logs("debug");
};

} // namespace

// Walks through a whole attempt: begin hands out a nonce and a URL, polls report "pending", the
// browser returns with a cloud token, and the next poll delivers the session and ends the attempt.
TEST_F(GoogleSignIn, TheBrowserComesBackSignedInAndOnePollCollectsTheSession) {
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    const auto started = begin(backend, "content-type: application/json\r\n", R"({"remember_days":30})");
    ASSERT_EQ(started.status, 200) << started.body;
    const auto answer = Json::parse(started.body);
    // The position of the key is checked as well as its presence, so the answer must be written
    // with `nonce` first.
    EXPECT_EQ(answer.begin().key(), "nonce");
    const std::string nonce = nonce_of(started);
    // Only letters and digits, so the nonce can stand in a query without encoding.
    EXPECT_TRUE(std::regex_match(nonce, std::regex("[A-Za-z0-9]{24}"))) << nonce;
    // The return address names the product's own port, whatever this back end bound.
    EXPECT_EQ(answer.at("url"), cloud.base_url() +
                                    "/auth/google/start?mode=desktop&return_to=http%3A%2F%2F127.0.0.1%3A4001%2Fapi%2F"
                                    "auth%2Fgoogle%2Fdesktop-complete%3Fnonce%3D" +
                                    nonce);
    // Polling twice shows that asking about an unfinished attempt does not use it up.
    EXPECT_EQ(poll(backend, nonce).body, R"({"status":"pending"})");
    EXPECT_EQ(poll(backend, nonce).body, R"({"status":"pending"})");

    // The browser: the service sends it back to the return address with its token.
    const http::HttpClient browser(http::HttpClientOptions{.max_redirects = 0});
    const auto redirect = browser.request("GET", answer.at("url").get<std::string>(), {});
    ASSERT_EQ(redirect.status, 302);
    const std::string location(redirect.header("location").value_or(""));
    const std::string fixed_prefix = "http://127.0.0.1:4001/api/auth/google/desktop-complete?";
    ASSERT_TRUE(location.starts_with(fixed_prefix)) << location;
    // Only the query is taken from the redirect and replayed against the port that the back end
    // really bound.
    const auto back = complete(backend, location.substr(fixed_prefix.size()));
    ASSERT_EQ(back.status, 200);
    EXPECT_EQ(back.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(back.body, SIGNED_IN);
    EXPECT_EQ(db_text(backend, "SELECT email FROM users WHERE username = 'gina'"), CloudDouble::GOOGLE_EMAIL);

    // Finished, not yet collected: another return changes nothing.
    EXPECT_EQ(complete(backend, "nonce=" + nonce + "&error=late").body, EXPIRED);

    const auto done = poll(backend, nonce);
    ASSERT_EQ(done.status, 200);
    const auto outcome = Json::parse(done.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : outcome.items())
        keys.push_back(key);
    // An ordered comparison: it fixes the sequence of the keys and rules out further ones.
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "token", "username"}));
    EXPECT_EQ(outcome.at("status"), "done");
    EXPECT_EQ(outcome.at("username"), "gina");
    // The 30 days given to begin survive until completion: 30 * 86400 = 2592000 seconds.
    EXPECT_NEAR(lifetime_of(outcome.at("token").get<std::string>()), 2592000, 5);
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM cloud_sessions"), "1");

    // The first finished answer removes the attempt, so the token can be fetched only once. After
    // that both poll and completion treat the nonce as unknown.
    const auto again = poll(backend, nonce);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, UNKNOWN);
    EXPECT_EQ(complete(backend, "nonce=" + nonce + "&token=ct-gina").body, EXPIRED);

    // The cloud token never reaches the request log.
    bool masked = false;
    // Two checks that need each other: no record may contain the token, and at least one must show
    // the request with "***" in its place. The first alone would also pass if the request were not
    // logged at all.
    for (const auto& r : logs->records()) {
        EXPECT_EQ(r.message.find("ct-gina"), std::string::npos) << r.message;
        masked = masked || r.message.find("desktop-complete?nonce=" + nonce + "&token=***") != std::string::npos;
    }
    EXPECT_TRUE(masked);
}

// The same message goes two ways: HTML-escaped onto the page, and as plain text into the JSON of
// the poll.
TEST_F(GoogleSignIn, FailuresShowTheMessageEscapedAndPollItAsGiven) {
    struct Case {
        const char* name;
        std::string query; // after the nonce
        std::string shown; // on the page
        std::string polled;
    };
    // The query is decoded before it is escaped: "%26lt%3B" becomes "&lt;", shown as "&amp;lt;"
    // and polled as "&lt;". An apostrophe stays as it is on the page. A present but empty `error`
    // gives an empty message; the stock text appears only when both parameters are missing. A
    // `token`, even an empty one, takes precedence over `error`.
    const Case cases[] = {
        {"the five characters", "&error=%3C%26%3E%22%27", "&lt;&amp;&gt;&quot;'", "<&>\"'"},
        {"an entity", "&error=%26lt%3B", "&amp;lt;", "&lt;"},
        {"plain text", "&error=access+denied", "access denied", "access denied"},
        {"empty error", "&error=", "", ""},
        {"neither", "", "Google sign-in failed", "Google sign-in failed"},
        {"empty token still asks the service", "&token=&error=ignored", "the cloud rejected the sign-in",
         "the cloud rejected the sign-in"},
        {"unknown token", "&error=first&token=ct-nobody", "the cloud rejected the sign-in",
         "the cloud rejected the sign-in"},
    };
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own attempt, because a completion finishes the nonce even when it
        // fails.
        const std::string nonce = nonce_of(begin(backend));
        const auto r = complete(backend, "nonce=" + nonce + c.query);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, page("Sign-in failed", c.shown));
        const auto outcome = poll(backend, nonce);
        EXPECT_EQ(outcome.status, 200);
        EXPECT_EQ(outcome.body, Json({{"status", "error"}, {"error", c.polled}}).dump());
        // A failure is collected once, just like a success.
        EXPECT_EQ(poll(backend, nonce).status, 404);
    }
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM users"), "1"); // the guest only
}

// Here the token arrives but the service hangs up when asked about it. The browser still gets a
// page, and the poll reports the same text, so the waiting app does not stay at "pending".
TEST_F(GoogleSignIn, ACompletionTheServiceCannotAnswerFailsWithItsText) {
    CloudDouble cloud;
    cloud.hang_up("/auth/me");
    BackendFixture backend(cloud.base_url());
    const std::string nonce = nonce_of(begin(backend));
    const std::string text = "can't reach the Corvila cloud - check your internet connection and try again";
    EXPECT_EQ(complete(backend, "nonce=" + nonce + "&token=ct-gina").body, page("Sign-in failed", text));
    EXPECT_EQ(poll(backend, nonce).body, Json({{"status", "error"}, {"error", text}}).dump());
}

// Begin does not refuse a body it cannot use; it starts an attempt as if none had been sent.
// Several attempts can be open together, each finished and collected by its own nonce.
TEST_F(GoogleSignIn, AttemptsAreIndependentAndABodyThatDoesNotFitIsNone) {
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    const std::string json = "content-type: application/json\r\n";
    // The last row holds a valid 30, but under text/plain, so it is ignored like the others and
    // the token lasts one day.
    const std::pair<std::string, std::string> bodies[] = {
        {"", ""},
        {json, ""},
        {json, "not json"},
        {json, R"({"remember_days":"30"})"},
        {"content-type: text/plain\r\n", R"({"remember_days":30})"},
    };
    std::vector<std::string> nonces;
    for (const auto& [headers, body] : bodies) {
        const auto r = begin(backend, headers, body);
        ASSERT_EQ(r.status, 200) << body;
        nonces.push_back(nonce_of(r));
    }
    for (const auto& nonce : nonces) {
        SCOPED_TRACE(nonce);
        // A count of one for each nonce means that no two attempts share one.
        EXPECT_EQ(std::count(nonces.begin(), nonces.end(), nonce), 1);
        ASSERT_EQ(complete(backend, "nonce=" + nonce + "&token=ct-gina").body, SIGNED_IN);
        const auto token = Json::parse(poll(backend, nonce).body).at("token").get<std::string>();
        EXPECT_NEAR(lifetime_of(token), 86400, 5);
    }
}

// A malformed query is refused with a plain-text 400. A well-formed query with an unknown nonce
// gets the expired page from completion and a JSON 404 from poll.
TEST_F(GoogleSignIn, QueriesThatDoNotFitAreRefusedAndUnknownNoncesChangeNothing) {
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    // A live attempt for the refused queries to name; its state after the loop shows whether one
    // of them touched it.
    const std::string nonce = nonce_of(begin(backend));
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const std::string complete_at = "/api/auth/google/desktop-complete";
    const std::string poll_at = "/api/auth/google/desktop-poll";
    const std::string refused = "Failed to deserialize query string: ";
    // Repeating a parameter is an error even when the first value is good, so neither value is
    // picked.
    const Case cases[] = {
        {complete_at, 400, refused + "missing field `nonce`"},
        {complete_at + "?token=ct-gina", 400, refused + "missing field `nonce`"},
        {complete_at + "?nonce=" + nonce + "&nonce=x", 400, refused + "duplicate field `nonce`"},
        {complete_at + "?nonce=" + nonce + "&token=a&token=b", 400, refused + "duplicate field `token`"},
        {complete_at + "?nonce=unknown&token=ct-gina", 200, EXPIRED},
        {poll_at, 400, refused + "missing field `nonce`"},
        {poll_at + "?nonce=a&nonce=b", 400, refused + "duplicate field `nonce`"},
        {poll_at + "?nonce=unknown", 404, UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto r = get(backend, c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        if (c.status == 400) {
            EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        }
    }
    // Two of the refused completions carried this nonce, and the attempt is still waiting.
    EXPECT_EQ(poll(backend, nonce).body, R"({"status":"pending"})");
    EXPECT_EQ(poll(backend, "unknown").status, 404);
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM users"), "1");
}

// Config and begin answer differently to the same trouble: config reports the feature as disabled
// with 200, while begin returns the error. A missing address gives 503, one that yields no URL
// gives 500.
TEST(GoogleSignInCloud, WithoutACloudConfigSaysNoAndBeginRefuses) {
    struct Case {
        std::optional<std::string> base;
        int begin_status;
        std::string begin_body; // its start
    };
    const Case cases[] = {
        {std::nullopt, 503,
         R"({"error":"no Corvila cloud server is configured for this app (cloud.toml) - accounts can't be created or verified","code":"cloud_not_configured"})"},
        {"///", 500, R"({"error":")"}, // nothing but slashes: no URL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base.value_or("none"));
        BackendFixture backend(c.base);
        const auto config = get(backend, "/api/auth/google/config");
        EXPECT_EQ(config.status, 200);
        EXPECT_EQ(config.body, R"({"enabled":false})");
        const auto r = begin(backend);
        EXPECT_EQ(r.status, c.begin_status);
        EXPECT_TRUE(r.body.starts_with(c.begin_body)) << r.body;
    }
}

// The value comes from the service on each call, so the change shows at once. The service's 503 is
// not passed on as an error; the web UI just reads `enabled` as false.
TEST(GoogleSignInCloud, ConfigAsksTheService) {
    CloudDouble cloud;
    BackendFixture backend(cloud.base_url());
    EXPECT_EQ(get(backend, "/api/auth/google/config").body, R"({"enabled":true})");
    cloud.script("/auth/google/config", {.status = 503, .body = R"({"enabled":false})"});
    EXPECT_EQ(get(backend, "/api/auth/google/config").body, R"({"enabled":false})");
}
