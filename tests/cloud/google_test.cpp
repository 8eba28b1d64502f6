/*
 * Checks the cloud sign-in client in two parts: asking a scripted HTTP double whether sign-in is
 * enabled, and building the address that starts it. Each flag case gets a fresh double and a state
 * pointing at it, then blocks on the IoThread until the coroutine ends, so the recorded requests
 * can be read straight after. The address cases only compare strings and need no server.
 */
#include "cloud/cloud_state.hpp"
#include "cloud/google.hpp"
#include "db/db_test_support.hpp"
#include "error/app_error.hpp"
#include "state/app_state.hpp"
#include "support/cloud_double.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace corvila;
using namespace corvila::test;

namespace {

CannedAnswer json_answer(int status, const std::string& body) {
    return {.status = status, .headers = {{"content-type", "application/json"}}, .body = body};
}

} // namespace

// A 500 or 404 still enables sign-in if its body says so, while a 200 with anything but the JSON
// boolean true in an "enabled" member does not. No case throws: every failure comes back as false.
TEST(GoogleConfig, OnlyALiteralTrueEnablesWhateverTheStatus) {
    struct Case {
        const char* name;
        std::optional<CannedAnswer> answer; // nullopt: the double's default
        bool enabled;
    };
    // Some cases fail on the way rather than by content. The slow answer takes 1500 ms against the
    // 500 ms limit passed below, and the broken body announces 50 bytes but sends 16, so its valid
    // JSON is not accepted.
    const Case cases[] = {
        {"default", std::nullopt, true},
        {"500 with true", json_answer(500, R"({"enabled":true})"), true},
        {"404 with true and more", json_answer(404, R"({"other":1,"enabled":true})"), true},
        {"false", json_answer(200, R"({"enabled":false})"), false},
        {"string", json_answer(200, R"({"enabled":"true"})"), false},
        {"number", json_answer(200, R"({"enabled":1})"), false},
        {"null", json_answer(200, R"({"enabled":null})"), false},
        {"bare true", json_answer(200, "true"), false},
        {"array", json_answer(200, "[true]"), false},
        {"empty", json_answer(200, ""), false},
        {"not JSON", CannedAnswer{.body = "<html>enabled</html>"}, false},
        {"too slow", CannedAnswer{.body = R"({"enabled":true})", .delay = std::chrono::milliseconds(1500)}, false},
        {"hang-up", CannedAnswer{.raw = std::string()}, false},
        {"broken body",
         CannedAnswer{.raw = std::string("HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n{\"enabled\":true}")}, false},
    };
    IoThread io;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudDouble cloud;
        if (c.answer) cloud.script("/auth/google/config", *c.answer);
        // The added slash must not reach the request as a double one: the target expected below
        // has a single slash before "auth".
        const auto state = state_with(cloud.base_url() + "/");
        EXPECT_EQ(io.run(cloud::google_sign_in_enabled(*state, std::chrono::milliseconds(500))), c.enabled);
        const auto sent = cloud.requests();
        // One request even after an error status or a timeout, so there is no retry. ASSERT stops
        // here because sent[0] is read next.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_EQ(sent[0].target, "/api/auth/google/config");
        EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
        EXPECT_EQ(sent[0].body, "");
    }
    EXPECT_FALSE(io.run(cloud::google_sign_in_enabled(*state_with(std::nullopt))));
    EXPECT_FALSE(io.run(cloud::google_sign_in_enabled(*state_with(unreachable_base_url()))));
}

// Form encoding turns a space into + and keeps * - . and _, but escapes ~ as %7E. Text beyond
// ASCII is escaped byte by byte, so the two UTF-8 bytes c3 a9 become %C3%A9.
TEST(GoogleStartUrl, FormEncodesTheReturnAddressAfterMode) {
    struct Case {
        std::string base, return_to, url;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9/api", "http://127.0.0.1:4001/api/auth/google/desktop-complete?nonce=Ab9",
         "http://127.0.0.1:9/api/auth/google/start?mode=desktop&return_to="
         "http%3A%2F%2F127.0.0.1%3A4001%2Fapi%2Fauth%2Fgoogle%2Fdesktop-complete%3Fnonce%3DAb9"},
        {"https://cloud.example", "a b*-._~&+%\xc3\xa9",
         "https://cloud.example/auth/google/start?mode=desktop&return_to=a+b*-._%7E%26%2B%25%C3%A9"},
        // A base with a query of its own keeps it; the pairs come after.
        {"https://cloud.example/api?tenant=a", "r",
         "https://cloud.example/api?tenant=a/auth/google/start&mode=desktop&return_to=r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cloud::google_start_url(c.base, c.return_to), c.url);
}

TEST(GoogleStartUrl, ABaseThatFormsNoUrlIsAnInternalError) {
    // No scheme guessing: a bare host is no URL either.
    for (const std::string base : {"", "cloud.example", "http://[::1"}) {
        SCOPED_TRACE(base);
        try {
            cloud::google_start_url(base, "x");
            // Reached only if nothing was thrown; an exception of another type leaves the try
            // block and fails the test too.
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.kind(), AppError::Kind::Internal);
            EXPECT_FALSE(e.message().empty());
        }
    }
}
