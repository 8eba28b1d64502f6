/*
 * Checks the route table and the masking of tokens in logged request targets. Routes are added
 * with a method, a pattern and a handler; match then takes a path alone and yields the endpoint of
 * the pattern plus the raw parameter values. Methods sharing a pattern share one endpoint, whose
 * allow list grows with each add.
 */
#include "http/layers.hpp"
#include "http/router.hpp"

#include <gtest/gtest.h>

using namespace corvila;
using namespace corvila::http;

namespace {

// The name lives in the lambda, not in the coroutine frame, so the Handler must outlive a call
// that is still in progress.
Handler named(std::string name) {
    return [name](Request&) -> awaitable<Response> { co_return Response::text(200, name); };
}

struct Case {
    const char* path;
    const char* pattern; // nullptr: no match
    std::vector<std::pair<std::string, std::string>> params;
};

} // namespace

TEST(Router, MatchesLiteralsBeforeParametersWithBacktracking) {
    Router router;
    router.add("GET", "/api/tags", named("get_tags"));
    router.add("DELETE", "/api/tags/all", named("clear_tags"));
    router.add("PUT", "/api/tags/:tag/category", named("set_tag_category"));
    router.add("DELETE", "/api/tags/:id", named("delete_tag"));
    router.add("GET", "/api/fs/transfers/:id", named("get_transfer"));
    router.add("POST", "/api/fs/transfers/:id/cancel", named("cancel_transfer"));

    // /api/tags/all/category needs the backtracking: the literal "all" has no route continuing
    // with "category", so the search returns and lets :tag take "all". Patterns may name the
    // parameter at the same position differently, and each match reports the name from its own
    // pattern.
    const Case cases[] = {
        {"/api/tags", "/api/tags", {}},
        {"/api/tags/all", "/api/tags/all", {}},
        {"/api/tags/%61ll", "/api/tags/:id", {{"id", "%61ll"}}}, // matching is on the raw path
        {"/api/tags/a%2Fb", "/api/tags/:id", {{"id", "a%2Fb"}}},
        {"/api/tags/all/category", "/api/tags/:tag/category", {{"tag", "all"}}},
        {"/api/tags/x+y/category", "/api/tags/:tag/category", {{"tag", "x+y"}}},
        {"/api/tags/", nullptr, {}}, // no trailing-slash twin, and no empty parameter
        {"/api/Tags", nullptr, {}},  // case-sensitive
        {"/api/tags/a/b", nullptr, {}},
        {"/api/fs/transfers/t1/cancel", "/api/fs/transfers/:id/cancel", {{"id", "t1"}}},
        {"/apiary", nullptr, {}},
        {"", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto match = router.match(c.path);
        if (!c.pattern) {
            EXPECT_FALSE(match.has_value());
            continue;
        }
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->endpoint->pattern, c.pattern);
        EXPECT_EQ(match->params, c.params);
    }
}

TEST(Router, AllowListsFollowRegistrationOrderWithHeadAfterGet) {
    Router router;
    router.add("GET", "/a", named("1"));
    router.add("POST", "/a", named("2"));
    router.add("DELETE", "/b", named("3"));
    router.add("POST", "/mcp", named("4"));
    router.add("GET", "/mcp", named("5"));
    router.add("DELETE", "/mcp", named("6"));
    EXPECT_EQ(router.match("/a")->endpoint->allow, "GET,HEAD,POST");
    EXPECT_EQ(router.match("/b")->endpoint->allow, "DELETE");
    // HEAD follows GET directly wherever GET stands, here in second place, and is listed without
    // having been added.
    EXPECT_EQ(router.match("/mcp")->endpoint->allow, "POST,GET,HEAD,DELETE");
}

TEST(Router, MalformedOrDuplicateRoutesAreProgrammingErrors) {
    Router router;
    router.add("GET", "/a/:id", named("1"));
    // A duplicate is the same method on the same pattern; the POST below is fine. The other two
    // errors are a missing leading slash and a parameter without a name.
    EXPECT_THROW(router.add("GET", "/a/:id", named("2")), std::logic_error);
    EXPECT_THROW(router.add("GET", "a", named("3")), std::logic_error);
    EXPECT_THROW(router.add("GET", "/a/:", named("4")), std::logic_error);
    EXPECT_NO_THROW(router.add("POST", "/a/:id", named("5")));
}

TEST(RequestLog, TokenQueryValuesAreMasked) {
    // The parameter name is compared after decoding, so %74oken counts as token, yet it is logged
    // as sent. A longer name such as tokens, or token as a value, is left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"/api/fs/content?path=/a&token=secret", "/api/fs/content?path=/a&token=***"},
        {"/x?token=abc", "/x?token=***"},
        {"/x?%74oken=abc&tokens=1", "/x?%74oken=***&tokens=1"},
        {"/x?path=token", "/x?path=token"},
        {"/x", "/x"},
    };
    for (const auto& [target, logged] : cases)
        EXPECT_EQ(loggable_target(target), logged) << target;
}
