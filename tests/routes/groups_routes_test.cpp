// /api/groups through the real server.
#include "support/route_harness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvila::test;
using Json = nlohmann::ordered_json;

namespace {

// Takes the group as a string only. The case that sends null has to write its body by hand.
std::string set_body(const std::string& path, const std::string& group) {
    return Json{{"path", path}, {"group_name", group}}.dump();
}
std::string file_group(const std::string& path, const std::string& group) {
    return R"({"path":)" + json_text(path) + R"(,"group_name":)" + json_text(group) + R"(,"updated_at":"{time}"})";
}
// One entry of the categorized view, with members in the order written here because ordered_json
// does not sort them.
std::string named(const std::string& name, const std::string& id, const std::string& category) {
    return Json{{"name", name}, {"category_id", id}, {"category_name", category}}.dump();
}
std::string assign(const std::string& id) { return Json{{"category_id", id}}.dump(); }

const Expect REQUIRED{400, R"({"error":"group_name is required"})"};
const Expect UPDATED{200, R"({"updated":true})"};

} // namespace

// One group per path, stored as sent; blank names refused; unknown paths answer null.
TEST(GroupsRoutes, SetReplaceAndRemoveTheGroupOfAPath) {
    RouteHarness h;
    // The cases run against one database in this order. A refused blank leaves "  Trip " in place,
    // and "Work" then replaces it. The empty path is a path like any other. "Work" is held by two
    // paths but named once, and "Zoo" comes before "apple" because capitals sort first by byte. In
    // the last case column 30 is the end of null.
    h.expect_cases({
        {{"GET", "/api/groups?path=/g"}, {200, "null"}},
        {{"PUT", "/api/groups", set_body("/g", "  Trip ")}, {200, file_group("/g", "  Trip ")}},
        {{"PUT", "/api/groups", set_body("/g", " \u00a0")}, REQUIRED},
        {{"PUT", "/api/groups", set_body("/g", "")}, REQUIRED},
        {{"GET", "/api/groups?path=/g"}, {200, file_group("/g", "  Trip ")}},
        {{"PUT", "/api/groups", set_body("/g", "Work")}, {200, file_group("/g", "Work")}},
        {{"PUT", "/api/groups", set_body("", "Work")}, {200, file_group("", "Work")}},
        {{"PUT", "/api/groups", set_body("/h", "apple")}, {200, file_group("/h", "apple")}},
        {{"PUT", "/api/groups", set_body("/i", "Zoo")}, {200, file_group("/i", "Zoo")}},
        {{"GET", "/api/groups/names"}, {200, R"(["Work","Zoo","apple"])"}},
        {{"DELETE", "/api/groups?path=/none"}, {200, R"({"deleted":false})"}},
        {{"DELETE", "/api/groups?path=/g"}, {200, R"({"deleted":true})"}},
        {{"GET", "/api/groups?path=/g"}, {200, "null"}},
        {{"PUT", "/api/groups", R"({"path":"/g","group_name":null})"},
         {422, "Failed to deserialize the JSON body into the target type: group_name: invalid type: null, expected a "
               "string at line 1 column 30"}},
    });
    // "Work" was set on "/g" and on the empty path, and "/g" has since been removed, so one row is
    // left.
    EXPECT_EQ(h.column("SELECT count(*) FROM file_groups WHERE group_name = 'Work'"), std::vector<std::string>{"1"});
}

// Filings need no group in use, show once one is, outlive a removed group and go with
// a clear; a missing category fails the foreign key and stores nothing.
TEST(GroupsRoutes, CategorizedViewAndFilings) {
    RouteHarness h;
    // The id is made by the server, so it is read from the answer and used both for the filing and
    // in the expected view.
    const std::string work = Json::parse(h.call({"POST", "/api/categories", R"({"name":"Work"})"}).body).at("id");
    // "Later" is filed while no path uses it, so the view stays empty until one does. Afterwards
    // it shows once for its two paths. "Alpha" and "zz" were never filed and fall under Default.
    // Entries are ordered by category, Default first, then by name within it. %20 in the address
    // decodes to the space of "Alpha Two".
    h.expect_cases({
        {{"PUT", "/api/groups/Later/category", assign(work)}, UPDATED},
        {{"GET", "/api/groups/categorized"}, {200, "[]"}},
        {{"PUT", "/api/groups/x/category", assign("missing")},
         {500, R"({"error":"error returned from database: (code: 787) FOREIGN KEY constraint failed"})"}},
        {{"PUT", "/api/groups", set_body("/1", "zz")}, {200, file_group("/1", "zz")}},
        {{"PUT", "/api/groups", set_body("/2", "Later")}, {200, file_group("/2", "Later")}},
        {{"PUT", "/api/groups", set_body("/3", "Later")}, {200, file_group("/3", "Later")}},
        {{"PUT", "/api/groups", set_body("/4", "Alpha")}, {200, file_group("/4", "Alpha")}},
        {{"PUT", "/api/groups/Alpha%20Two/category", assign("ai")}, UPDATED},
        {{"PUT", "/api/groups", set_body("/5", "Alpha Two")}, {200, file_group("/5", "Alpha Two")}},
        {{"GET", "/api/groups/categorized"},
         {200, "[" + named("Alpha", "default", "Default") + "," + named("zz", "default", "Default") + "," +
                   named("Alpha Two", "ai", "AI") + "," + named("Later", work, "Work") + "]"}},
        {{"DELETE", "/api/groups?path=/2"}, {200, R"({"deleted":true})"}},
        {{"DELETE", "/api/groups?path=/3"}, {200, R"({"deleted":true})"}},
    });
    // "Later" keeps its filing although both of its paths are gone, and "x" is absent because its
    // category did not exist. The parentheses around the vector stop the macro from splitting its
    // arguments at the comma.
    EXPECT_EQ(h.column("SELECT group_name FROM group_categories ORDER BY group_name"),
              (std::vector<std::string>{"Alpha Two", "Later"}));
    // The count is of paths, not of filings: "/1", "/4" and "/5" are still there, while only two
    // groups are filed.
    h.expect_cases({
        {{"DELETE", "/api/groups/all"}, {200, R"({"deleted":3})"}},
        {{"DELETE", "/api/groups/all"}, {200, R"({"deleted":0})"}},
    });
    // Clearing the groups emptied the filings as well, though the answer did not count them.
    EXPECT_EQ(h.column("SELECT count(*) FROM group_categories"), std::vector<std::string>{"0"});
}
