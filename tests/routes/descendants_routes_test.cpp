// What lies below a folder, for both summaries: the same byte-prefix rule, never LIKE's
// wildcards or case folding.
#include "support/route_harness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace corvila::test;
using Json = nlohmann::ordered_json;

namespace {

// Near misses for a careless match: "/ab" starts with "/a" without lying below it, "/aXb/x" would
// fit "/a_b" if _ were a wildcard, and "/A/b" would fit "/a" if case were ignored.
const std::vector<std::string> STORED = {"/a", "/a/b", "/a/b/c", "/ab", "/a_b/x", "/aXb/x", "/A/b", "/a//x", "/a%/y"};

struct Case {
    std::string folder;
    std::vector<std::string> below; // sorted
};

// The rule is the folder plus one slash as a byte prefix. "/a" becomes "/a/" and leaves out "/a"
// itself, "/a/" becomes "/a//" and finds only "/a//x", and the empty folder becomes "/" and finds
// all nine.
const std::vector<Case> CASES = {
    {"/a", {"/a//x", "/a/b", "/a/b/c"}},
    {"/a_b", {"/a_b/x"}},
    {"/a%", {"/a%/y"}},
    {"/A", {"/A/b"}},
    {"/a/", {"/a//x"}},
    {"/a/b", {"/a/b/c"}},
    {"/a/b/c", {}},
    {"", {"/A/b", "/a", "/a%/y", "/a//x", "/a/b", "/a/b/c", "/aXb/x", "/a_b/x", "/ab"}},
};

// Reads either answer shape: objects with a path member when records is true, bare strings
// otherwise. Sorting makes the comparison independent of the server's order, and duplicates are
// kept so that they fail it.
std::vector<std::string> sorted_paths(const std::string& body, bool records) {
    std::vector<std::string> out;
    for (const auto& item : Json::parse(body))
        out.push_back(records ? item.at("path") : item);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(DescendantsRoutes, BothSummariesListExactlyThePathsBelowTheFolder) {
    RouteHarness h;
    for (const auto& path : STORED) {
        ASSERT_EQ(h.call({"POST", "/api/tags", Json{{"path", path}, {"tag", "t"}}.dump()}).status, 200);
        ASSERT_EQ(h.call({"POST", "/api/tags", Json{{"path", path}, {"tag", "u"}}.dump()}).status, 200);
        ASSERT_EQ(h.call({"PUT", "/api/ratings", Json{{"path", path}, {"rating", 4}}.dump()}).status, 200);
    }
    for (const auto& [folder, below] : CASES) {
        SCOPED_TRACE("folder \"" + folder + "\"");
        // The folder is encoded for the query, since a raw % in "/a%" would be read as the start
        // of an escape.
        const auto tags = h.call({"GET", "/api/tags/summary?folder=" + query_value(folder)});
        ASSERT_EQ(tags.status, 200) << tags.body;
        EXPECT_EQ(sorted_paths(tags.body, false), below); // each path once, though it has two tags
        const auto ratings = h.call({"GET", "/api/ratings/summary?folder=" + query_value(folder)});
        ASSERT_EQ(ratings.status, 200) << ratings.body;
        EXPECT_EQ(sorted_paths(ratings.body, true), below);
    }
    // The loop compares paths only, so this checks the whole rating record once, with %2Fa%2Fb
    // decoding to "/a/b".
    EXPECT_TRUE(answer_matches(R"([{"path":"/a/b/c","rating":4,"updated_at":"{time}"}])",
                               h.call({"GET", "/api/ratings/summary?folder=%2Fa%2Fb"}).body));
}
