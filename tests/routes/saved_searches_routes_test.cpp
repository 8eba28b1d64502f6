// /api/saved-searches and /api/workspace-state through the real server.
#include "support/route_harness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvila::test;
using Json = nlohmann::ordered_json;

namespace {

// The filters come back as a JSON string holding JSON text, not as a nested value, so json_text
// escapes them again: {"b":1} appears as "{\"b\":1}".
std::string saved(const std::string& name, const std::string& filters_text) {
    return R"({"id":"{uuid}","name":)" + json_text(name) + R"(,"filters":)" + json_text(filters_text) +
           R"(,"created_at":"{time}"})";
}

const Expect NAME_REQUIRED{400, R"({"error":"name is required"})"};
const Expect NOT_FOUND{404, R"({"error":"saved search not found"})"};

} // namespace

// Filters are kept as compact text, members in the order received, non-ASCII raw and
// controls escaped; null is a value, a missing member is not.
TEST(SavedSearchesRoutes, FiltersAreStoredAsCompactTextInReceivedOrder) {
    RouteHarness h;
    // The spaces between tokens are dropped and "b" stays ahead of "a". The number is written
    // anew, so 1.5e2 becomes 150.0. The name "s1" is used twice and accepted both times, as names
    // need not be unique here. A filters value of null is stored as the text null, while leaving
    // the member out is a 422.
    h.expect_cases({
        {{"POST", "/api/saved-searches", R"({"name":"s1","filters":{ "b" : 1, "a" : [true, null] }})"},
         {200, saved("s1", R"({"b":1,"a":[true,null]})")}},
        {{"POST", "/api/saved-searches", R"({"name":"s2","filters":null})"}, {200, saved("s2", "null")}},
        {{"POST", "/api/saved-searches", R"({"name":"s1","filters":{"q":"ü\u001f\u0000","n":1.5e2}})"},
         {200, saved("s1", "{\"q\":\"ü\\u001f\\u0000\",\"n\":150.0}")}},
        {{"POST", "/api/saved-searches", R"({"name":" \u00a0","filters":{}})"}, NAME_REQUIRED},
        {{"POST", "/api/saved-searches", R"({"name":"s3"})"},
         {422, "Failed to deserialize the JSON body into the target type: missing field `filters` at line 1 column "
               "13"}},
    });
    // Reads the stored text itself, in order of insertion. Three rows show that the two refused
    // requests saved nothing.
    EXPECT_EQ(
        h.column("SELECT filters FROM saved_searches ORDER BY rowid"),
        (std::vector<std::string>{R"({"b":1,"a":[true,null]})", "null", "{\"q\":\"ü\\u001f\\u0000\",\"n\":150.0}"}));
}

// A rename keeps the place and time; blank names are refused before the id is looked
// at; unknown ids are 404.
TEST(SavedSearchesRoutes, ListRenameAndDelete) {
    RouteHarness h;
    std::vector<std::string> ids;
    // The ids are kept in order of creation, so ids[0] is "old" and ids[1] is "middle". The
    // filters value 1 is stored as the text "1".
    for (const auto* name : {"old", "middle", "new"})
        ids.push_back(
            Json::parse(h.call({"POST", "/api/saved-searches", Json{{"name", name}, {"filters", 1}}.dump()}).body)
                .at("id"));
    // The first case has both a blank name and an unknown id, and the answer is about the name.
    // The space in " renamed" is kept. Deleting the same id twice gives 404 the second time.
    h.expect_cases({
        {{"PUT", "/api/saved-searches/unknown", R"({"name":" "})"}, NAME_REQUIRED},
        {{"PUT", "/api/saved-searches/unknown", R"({"name":"x"})"}, NOT_FOUND},
        {{"DELETE", "/api/saved-searches/unknown"}, NOT_FOUND},
        {{"PUT", "/api/saved-searches/" + ids[0], R"({"name":" renamed"})"}, {200, R"({"renamed":true})"}},
        {{"DELETE", "/api/saved-searches/" + ids[1]}, {200, R"({"deleted":true})"}},
        {{"DELETE", "/api/saved-searches/" + ids[1]}, NOT_FOUND},
    });
    const auto list = Json::parse(h.call({"GET", "/api/saved-searches"}).body);
    // The indexes below need two entries, so a different size ends the test before they are used.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].at("name"), "new");
    EXPECT_EQ(list[1].at("name"), " renamed");
    // The renamed search is still last, behind the newer "new", and keeps its id, so the rename
    // changed the row in place.
    EXPECT_EQ(list[1].at("id"), ids[0]);
    EXPECT_TRUE(answer_matches(saved(" renamed", "1"), list[1].dump()));
}

// Each account sees only its own state; the first save inserts, later ones replace.
TEST(WorkspaceStateRoutes, EachAccountKeepsItsOwnState) {
    RouteHarness h;
    const Account other = h.add_account("other");
    // A second save replaces the first, and the NUL in "two" comes back unharmed. The state must
    // be a string. An object is refused at column 8, the colon in front of it.
    h.expect_cases({
        {{"GET", "/api/workspace-state"}, {200, "null"}},
        {{"PUT", "/api/workspace-state", R"({"data":"one"})"}, {200, R"({"saved":true})"}},
        {{"GET", "/api/workspace-state"}, {200, R"({"data":"one","updated_at":"{time}"})"}},
        {{"PUT", "/api/workspace-state", R"({"data":"two\u0000"})"}, {200, R"({"saved":true})"}},
        {{"GET", "/api/workspace-state"}, {200, R"({"data":"two\u0000","updated_at":"{time}"})"}},
        {{"PUT", "/api/workspace-state", R"({"data":{"tabs":[]}})"},
         {422, "Failed to deserialize the JSON body into the target type: data: invalid type: map, expected a string "
               "at line 1 column 8"}},
    });
    // The harness account has a saved state by now, so null for the other account shows that the
    // lookup goes by account.
    h.expect_cases({{{"GET", "/api/workspace-state"}, {200, "null"}}}, other.token);
    // Two saves by one account left one row, and reading the state as the other account created
    // none.
    EXPECT_EQ(h.column("SELECT count(*) FROM workspace_state"), std::vector<std::string>{"1"});
}

// Two windows saving an account's first state at once both succeed, leaving one row.
TEST(WorkspaceStateRoutes, SimultaneousFirstSavesBothSucceed) {
    RouteHarness h;
    for (int round = 0; round < 10; ++round) {
        // A new account for each round, since the two saves compete to insert only while the
        // account has no row yet.
        const Account account = h.add_account("user" + std::to_string(round));
        // Either save may be the last to write, so the test does not ask which data was kept, only
        // that both calls succeed.
        const auto statuses = h.statuses_at_once(
            {{"PUT", "/api/workspace-state", R"({"data":"a"})"}, {"PUT", "/api/workspace-state", R"({"data":"b"})"}},
            account.token);
        EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
        // Counting by user leaves out the rows of earlier rounds, which stay in the table.
        EXPECT_EQ(h.column("SELECT count(*) FROM workspace_state WHERE user_id = '" + account.id + "'"),
                  std::vector<std::string>{"1"});
    }
}
