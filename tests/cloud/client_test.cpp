#include "cloud/client.hpp"
#include "cloud/cloud_state.hpp"
#include "db/db_test_support.hpp"
#include "log/capture.hpp"
#include "log/log.hpp"
#include "state/app_state.hpp"
#include "support/cloud_double.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <variant>

using namespace corvila;
using Json = nlohmann::ordered_json;

namespace {

// Each post builds a new state, so a test can change the base address from one call to the next.
class CloudPost : public testing::Test {
protected:
    // The answer, or the AppError cloud_post threw.
    std::variant<Json, AppError> post(const std::string& path, Json body = Json::object(),
                                      std::chrono::milliseconds timeout = cloud::CLOUD_TIMEOUT,
                                      std::optional<std::string> base = {}) {
        // An empty base means the double's address, not a missing one, so the case without any
        // base has its own test outside this fixture.
        auto state = test::state_with(base ? base : cloud.base_url());
        try {
            return io.run(cloud::cloud_post(*state, path, std::move(body), timeout));
        } catch (const AppError& e) {
            return e;
        }
    }
    // std::get throws if the call succeeded, so an unexpected answer fails the test.
    static AppError error_of(std::variant<Json, AppError> r) { return std::get<AppError>(std::move(r)); }

    test::CloudDouble cloud;
    test::IoThread io;
};

TEST_F(CloudPost, SendsCompactJsonByPostToBasePlusPath) {
    auto answer = post("/auth/login",
                       {{"username", "alice"}, {"password", test::CloudDouble::PASSWORD}, {"remember_days", nullptr}});
    EXPECT_EQ(std::get<Json>(answer), (Json{{"token", "ct-alice-1"}}));
    auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/auth/login");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // The body is compared as text: ordered_json keeps the order of insertion, and an unset
    // remember_days is sent as null, not left out.
    EXPECT_EQ(requests[0].body, R"({"username":"alice","password":"cloud-pass-1","remember_days":null})");
}

TEST_F(CloudPost, TrailingSlashesOfTheBaseAreDropped) {
    cloud.script("/auth/x", {.body = "{}"});
    // Kept as they are, the two slashes would join the path's own and give ///auth/x.
    ASSERT_TRUE(std::holds_alternative<Json>(post("/auth/x", {}, cloud::CLOUD_TIMEOUT, cloud.base_url() + "//")));
    EXPECT_EQ(cloud.requests().at(0).target, "/api/auth/x");
}

TEST_F(CloudPost, RefusalsAreRelayedWithTheServicesKeyOrder) {
    // The keys are deliberately out of alphabetical order. Passing the body through plain
    // nlohmann::json, which sorts keys, would put alpha first.
    cloud.script("/auth/x", {.status = 401, .body = R"({"zeta":1,"alpha":{"b":2,"a":1}})"});
    const AppError e = error_of(post("/auth/x"));
    EXPECT_EQ(e.kind(), AppError::Kind::Relayed);
    EXPECT_EQ(e.status(), 401u);
    EXPECT_EQ(e.relayed_body().dump(), R"({"zeta":1,"alpha":{"b":2,"a":1}})");
}

TEST_F(CloudPost, BodiesThatAreNotJsonCountAsAnEmptyObject) {
    struct Case {
        int status;
        const char* body;
    };
    // The status alone decides between success and refusal. A 200 with HTML still returns, as an
    // empty object, and a 422 with HTML is still relayed as 422.
    for (auto [status, body] : {Case{200, ""}, Case{200, "<html>oops</html>"}, Case{201, "{\"token\":"},
                                Case{422, "<html>unprocessable</html>"}, Case{500, ""}}) {
        SCOPED_TRACE(std::to_string(status) + " " + body);
        cloud.script("/auth/x", {.status = status, .body = body});
        auto answer = post("/auth/x");
        if (status < 300) {
            EXPECT_EQ(std::get<Json>(answer), Json::object());
        } else {
            // error_of takes its argument by value, so answer is copied and can be used again on
            // the next line.
            EXPECT_EQ(error_of(answer).status(), static_cast<unsigned>(status));
            EXPECT_EQ(error_of(answer).relayed_body(), Json::object());
        }
    }
}

TEST_F(CloudPost, AnAnswerCutShortAfterItsStatusLineCountsAsEmpty) {
    // The header promises 100 bytes but only 8 follow. As the status has already arrived, the 409
    // is relayed and not replaced by cloud_unreachable.
    cloud.script("/auth/x", {.raw = "HTTP/1.1 409 Conflict\r\ncontent-length: 100\r\n\r\n{\"error\""});
    const AppError e = error_of(post("/auth/x"));
    EXPECT_EQ(e.status(), 409u);
    EXPECT_EQ(e.relayed_body(), Json::object());
}

// The status and body cloud_answer relays, or nothing when it returns.
std::optional<std::pair<unsigned, std::string>> relayed(int status, std::optional<std::string> body) {
    try {
        cloud::cloud_answer(status, body);
        return std::nullopt;
    } catch (const AppError& e) {
        return std::pair{e.status(), e.relayed_body().dump()};
    }
}

TEST(CloudAnswer, NonSuccessStatusesAreRelayedAndOddOnesBecome502) {
    struct Case {
        int status;
        std::optional<std::string> body;
        unsigned relayed_status;
        std::string relayed_body;
    };
    // Statuses from 100 to 999 are relayed unchanged, apart from the 2xx ones that return. The
    // rest become 502 but keep their body, so 99 and 1000 sit just outside the range while 100 and
    // 999 mark its ends. A body may be any JSON value, such as [1]; a missing or unreadable one
    // becomes {}.
    const std::vector<Case> cases{
        {-1, R"({"error":"odd"})", 502, R"({"error":"odd"})"},
        {0, "", 502, "{}"},
        {99, std::nullopt, 502, "{}"},
        {1000, "[1]", 502, "[1]"},
        {100, "{}", 100, "{}"},
        {199, "x", 199, "{}"},
        {300, "{}", 300, "{}"},
        {999, "{}", 999, "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(relayed(c.status, c.body), std::pair(c.relayed_status, c.relayed_body));
    }
    EXPECT_EQ(cloud::cloud_answer(200, "[1,2]"), Json::array({1, 2}));
    EXPECT_EQ(cloud::cloud_answer(299, std::nullopt), Json::object());
}

TEST_F(CloudPost, NothingSentGivesCloudUnreachableAndOneWarning) {
    struct Case {
        const char* name;
        std::string base;
    };
    // The closed port fails on connecting. The other bases fail as addresses: only slashes leave
    // nothing once trailing ones are dropped, and the last two don't start with an HTTP scheme.
    for (const auto& [name, base] : {Case{"closed port", test::unreachable_base_url()}, Case{"only slashes", "///"},
                                     Case{"no scheme", "127.0.0.1:9/api"}, Case{"file scheme", "file:///tmp"}}) {
        SCOPED_TRACE(name);
        // Capturing anew for each case keeps the count of one warning from including earlier
        // cases.
        auto logs = log::capture_logs("warn");
        const AppError e = error_of(post("/auth/login", {}, cloud::CLOUD_TIMEOUT, base));
        EXPECT_EQ(e.status(), 503u);
        EXPECT_EQ(e.relayed_body().dump(), cloud::cloud_unreachable().relayed_body().dump());
        auto records = logs->records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::warn);
        EXPECT_EQ(records[0].target, "qx_corvila_lib::cloud");
        EXPECT_THAT(records[0].message, testing::StartsWith("cloud request /auth/login failed: "));
        // Text must follow the prefix, so that the warning also gives a reason.
        EXPECT_GT(records[0].message.size(), std::string("cloud request /auth/login failed: ").size());
    }
    log::install_null_logger();
}

TEST_F(CloudPost, ASlowServiceOrAHangUpIsUnreachable) {
    // The answer would come after 2000 ms while the call allows 200 ms. The limit of 1500 ms below
    // shows that the call gave up by itself and didn't wait for the answer.
    cloud.script("/auth/slow", {.body = "{}", .delay = std::chrono::milliseconds(2000)});
    cloud.hang_up("/auth/gone");
    for (const char* path : {"/auth/slow", "/auth/gone"}) {
        SCOPED_TRACE(path);
        const auto started = std::chrono::steady_clock::now();
        const AppError e = error_of(post(path, {}, std::chrono::milliseconds(200)));
        EXPECT_EQ(e.relayed_body().value("code", ""), "cloud_unreachable");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    }
}

TEST(CloudBase, WithoutABaseNothingIsSentAndTheAnswerIsNotConfigured) {
    test::IoThread io;
    // nullopt means that no cloud is configured. It gives the same 503 as an unreachable one, so
    // only the code and the text tell the two apart.
    auto state = test::state_with(std::nullopt);
    try {
        io.run(cloud::cloud_post(*state, "/auth/login", Json::object()));
        FAIL() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.status(), 503u);
        EXPECT_EQ(e.relayed_body().dump(),
                  R"({"error":"no Corvila cloud server is configured for this app (cloud.toml) - accounts can't be )"
                  R"(created or verified","code":"cloud_not_configured"})");
    }
}

TEST(CloudBase, UnreachableAnswerText) {
    const auto e = cloud::cloud_unreachable();
    EXPECT_EQ(e.kind(), AppError::Kind::Relayed);
    EXPECT_EQ(e.status(), 503u);
    // Comparing the whole dump fixes the wording, the code and the order of the keys.
    EXPECT_EQ(e.relayed_body().dump(),
              R"({"error":"can't reach the Corvila cloud - check your internet connection and try again",)"
              R"("code":"cloud_unreachable"})");
}

TEST(CloudField, TakesOnlyStringMembersOfObjects) {
    const Json answer{{"token", "t-1"}, {"number", 5}, {"null", nullptr}};
    EXPECT_EQ(cloud::cloud_field(answer, "token"), "t-1");
    // The last three values aren't objects with that member: an array holding the name, a string
    // equal to it and an empty object. They must give the same error as a missing member, not a
    // JSON type error.
    for (const auto& [value, name] : std::vector<std::pair<Json, std::string>>{{answer, "number"},
                                                                               {answer, "null"},
                                                                               {answer, "missing"},
                                                                               {Json::array({"token"}), "token"},
                                                                               {Json("token"), "token"},
                                                                               {Json::object(), "token"}}) {
        SCOPED_TRACE(value.dump() + " " + name);
        try {
            cloud::cloud_field(value, name);
            // Unlike FAIL, this doesn't leave the function, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            // Internal, not Relayed: the service did answer, but its answer lacks a field that the
            // caller needs.
            EXPECT_EQ(e.kind(), AppError::Kind::Internal);
            EXPECT_EQ(e.message(), "cloud response is missing `" + name + "`");
        }
    }
}

} // namespace
