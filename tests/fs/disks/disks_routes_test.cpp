// GET /api/fs/roots and GET /api/fs/home through the whole back end.
#include "fs/disks/disks.hpp"
#include "home_env.hpp"
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvila;
using namespace corvila::test;

namespace {

// An empty token leaves the header out altogether, which the back end answers differently from a
// header with a bad token.
RawResponse get(const BackendFixture& backend, const std::string& target, const std::string& token) {
    const std::string auth = token.empty() ? "" : "authorization: Bearer " + token + "\r\n";
    auto response = raw_request(backend.port(), request_text("GET", target, backend.port(), auth));
    EXPECT_TRUE(response.has_value());
    return response.value_or(RawResponse{});
}

} // namespace

TEST(DisksRoutes, AnswerOnlyASession) {
    BackendFixture backend;
    for (const char* target : {"/api/fs/roots", "/api/fs/home"}) {
        const std::pair<std::string, std::string> cases[] = {
            {"", R"({"error":"missing authorization header"})"},
            {"not-a-token", R"({"error":"invalid or expired token"})"},
        };
        for (const auto& [token, error] : cases) {
            const auto r = get(backend, target, token);
            EXPECT_EQ(r.status, 401) << target;
            EXPECT_EQ(r.body, error) << target;
        }
    }
}

TEST(DisksRoutes, RootsAreTheVolumesInTableOrder) {
    BackendFixture backend;
    const auto r = get(backend, "/api/fs/roots", backend.guest_token());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    const auto body = nlohmann::ordered_json::parse(r.body);
    ASSERT_TRUE(body.is_array());
    // The expected list is read from the machine running the test, so nothing here depends on a
    // particular set of disks.
    const auto expected = fs::enumerate_disks();
    ASSERT_EQ(body.size(), expected.size());
    // Without this, two empty lists would agree and the loop below would check nothing.
    ASSERT_FALSE(expected.empty());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : body[i].items())
            keys.push_back(key);
        // ordered_json keeps the keys as they were sent, so their order is part of the check; the
        // default json type would sort them.
        EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "total_bytes", "available_bytes"}));
        EXPECT_EQ(body[i]["name"], expected[i].name);
        EXPECT_EQ(body[i]["path"], expected[i].path);
        // available_bytes is checked by its key alone, since free space can change between the
        // answer and the list read afterwards.
        EXPECT_EQ(body[i]["total_bytes"], expected[i].total_bytes);
    }
}

TEST(DisksRoutes, HomeIsTheVariableOrA500) {
    BackendFixture backend;
    const auto token = backend.guest_token();
    HomeEnv env;
    // Set after the back end has started and later unset while it runs, so both answers depend on
    // HOME being read for each request. The trailing slash must come back as it was given.
    env.set("/Users/example/");
    auto r = get(backend, "/api/fs/home", token);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"path":"/Users/example/","os":"linux"})");
    env.unset();
    r = get(backend, "/api/fs/home", token);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"HOME environment variable is not set"})");
}
