/*
 * Checks guest sign-in, sign-out and the missing guest row by sending raw HTTP requests to a
 * running backend. Requests go through post, and the lifetime of a token is read from the claims
 * that claims_of decodes out of it. Each test constructs its own BackendFixture, which supplies
 * the port and the data directory.
 */
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"
#include "util/base64.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

using namespace corvila;
using namespace corvila::test;

namespace {

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Takes the text between the first and the last dot, so "h.p.s" gives "p", and decodes it with the
// URL alphabet. The signature is not checked here.
nlohmann::json claims_of(const std::string& token) {
    auto first = token.find('.'), second = token.rfind('.');
    auto payload = util::base64_decode(token.substr(first + 1, second - first - 1), util::Base64::url);
    return nlohmann::json::parse(payload.value());
}

RawResponse post(const BackendFixture& b, const std::string& target, const std::string& headers = {},
                 const std::string& body = {}) {
    // A request that yields no response becomes a default RawResponse, so callers can compare
    // fields directly.
    return raw_request(b.port(), request_text("POST", target, b.port(), headers, body)).value_or(RawResponse{});
}

} // namespace

TEST(GuestSignIn, GivesAGuestTokenWhoseLifetimeOnlyAUsableBodyChanges) {
    BackendFixture backend;
    struct Case {
        std::string headers, body;
        std::int64_t lifetime;
    };
    const std::string json = "content-type: application/json\r\n";
    // Of the values tried, only the integers 30 and 7 count: 30 * 86400 = 2592000 and 7 * 86400 =
    // 604800. The rest still answer 200 with one day, even a good body sent as text/plain.
    const Case cases[] = {
        {"", "", 86400},
        {json, R"({"remember_days":30})", 2592000},
        {json, R"({"remember_days":7,"extra":1})", 604800},
        {"content-type: text/plain\r\n", R"({"remember_days":30})", 86400},
        {json, R"({"remember_days":"30"})", 86400},
        {json, R"({"remember_days":30.5})", 86400},
        {json, R"({"remember_days":14})", 86400},
        {json, R"({"remember_days":null})", 86400},
        {json, "not json", 86400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers + c.body);
        const auto before = now_seconds();
        auto r = post(backend, "/api/auth/guest", c.headers, c.body);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.header("content-type"), "application/json");
        auto answer = nlohmann::ordered_json::parse(r.body);
        // ordered_json keeps the order received. A sorting parser would put "token" before
        // "username" whatever the server sent.
        EXPECT_EQ(answer.begin().key(), "token");
        EXPECT_EQ(answer["username"], "guest");
        const auto exp = claims_of(answer["token"]).at("exp").get<std::int64_t>();
        // The issue time is unknown but lies between the two clock readings, so the expiry is
        // bounded from both sides.
        EXPECT_GE(exp, before + c.lifetime);
        EXPECT_LE(exp, now_seconds() + c.lifetime);
    }
}

TEST(GuestSignIn, SignOutAnswersButLeavesTheTokenValid) {
    BackendFixture backend;
    auto token = nlohmann::json::parse(post(backend, "/api/auth/guest").body)["token"].get<std::string>();
    EXPECT_EQ(post(backend, "/api/auth/logout").status, 401);
    auto out = post(backend, "/api/auth/logout", "authorization: Bearer " + token + "\r\n", "ignored body");
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, R"({"signed_out":true})");
    // Tokens are stateless: still accepted after signing out.
    EXPECT_EQ(post(backend, "/api/auth/logout", "authorization: Bearer " + token + "\r\n").status, 200);
}

TEST(GuestSignIn, WithoutTheGuestRowItIsNotFound) {
    BackendFixture backend;
    {
        // Opens the file the running backend uses, waiting up to 5000 ms for a lock. The inner
        // scope closes this connection before the request is sent.
        SQLite::Database db((backend.data_dir() / "data.db").string(), SQLite::OPEN_READWRITE, 5000);
        db.exec("DELETE FROM users WHERE username = 'guest'");
    }
    auto r = post(backend, "/api/auth/guest");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"guest account not found"})");
}
