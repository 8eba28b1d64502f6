// /api/tags through the real server.
#include "support/route_harness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace corvila::test;
using Json = nlohmann::ordered_json;

namespace {

// Drives the tag routes with tables of requests and expected answers, and looks into the database
// where an answer alone would not show what was stored. The helpers here build the request bodies
// and the expected JSON, so a case reads as path and tag. Cases in one table depend on the rows
// left by those before them, so their order is part of the test. Each test has its own harness and
// starts without any tags.
std::string tag_body(const std::string& path, const std::string& tag) {
    return Json{{"path", path}, {"tag", tag}}.dump();
}
// The id and the time are new for each added row, so the marks {uuid} and {time} stand in their
// place in the expected text. Path and tag go through json_text because some tests put characters
// in them that JSON must escape.
std::string file_tag(const std::string& path, const std::string& tag) {
    return R"({"id":"{uuid}","path":)" + json_text(path) + R"(,"tag":)" + json_text(tag) + R"(,"created_at":"{time}"})";
}
// The opening bracket makes the size 1, so a size above 1 means an item is already there and a
// comma is due. No items give "[]".
std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const auto& item : items)
        out += (out.size() > 1 ? "," : "") + item;
    return out + "]";
}

const Expect HAS_IT{409, R"({"error":"this file already has that tag"})"};
const Expect TAG_REQUIRED{400, R"({"error":"tag is required"})"};
const Expect PATH_REQUIRED{400, R"({"error":"path is required"})"};

} // namespace

// The duplicate check folds ASCII case only and compares the path exactly; blanks are
// kept; the tag is checked before the path.
TEST(TagsRoutes, AddsTagsAsSentAndRefusesDuplicatesOfOnePath) {
    RouteHarness h;
    // "É" and "é" can both be added to /p, since they differ outside ASCII, while a second "é" is
    // refused. The ideographic and no-break spaces count as blank, but the zero-width space does
    // not and is stored. /p lists its five tags in the order they were added. The names come in
    // byte order, each once although "holiday" is on both /p and /p/: the space sorts before "H",
    // capitals before small letters, and the non-ASCII names last.
    h.expect_cases({
        {{"GET", "/api/tags?path=/p"}, {200, "[]"}},
        {{"POST", "/api/tags", tag_body("/p", "holiday")}, {200, file_tag("/p", "holiday")}},
        {{"POST", "/api/tags", tag_body("/p", "Holiday")}, HAS_IT},
        {{"POST", "/api/tags", tag_body("/P", "Holiday")}, {200, file_tag("/P", "Holiday")}},
        {{"POST", "/api/tags", tag_body("/q", "HOLIDAY")}, {200, file_tag("/q", "HOLIDAY")}},
        {{"POST", "/api/tags", tag_body("/p", "É")}, {200, file_tag("/p", "É")}},
        {{"POST", "/api/tags", tag_body("/p", "é")}, {200, file_tag("/p", "é")}},
        {{"POST", "/api/tags", tag_body("/p", "é")}, HAS_IT},
        {{"POST", "/api/tags", tag_body("/p", " holiday ")}, {200, file_tag("/p", " holiday ")}},
        {{"POST", "/api/tags", tag_body("/p/", "holiday")}, {200, file_tag("/p/", "holiday")}},
        {{"POST", "/api/tags", tag_body(" ", " ")}, TAG_REQUIRED},
        {{"POST", "/api/tags", tag_body("/p", "\u3000\u00a0")}, TAG_REQUIRED},
        {{"POST", "/api/tags", tag_body("\t\n", "x")}, PATH_REQUIRED},
        {{"POST", "/api/tags", tag_body("/p", "\u200b")}, {200, file_tag("/p", "\u200b")}},
        {{"GET", "/api/tags?path=/p"},
         {200, list({file_tag("/p", "holiday"), file_tag("/p", "É"), file_tag("/p", "é"), file_tag("/p", " holiday "),
                     file_tag("/p", "\u200b")})}},
        {{"GET", "/api/tags/names"},
         {200, Json{" holiday ", "HOLIDAY", "Holiday", "holiday", "É", "é", "\u200b"}.dump()}},
    });
    // No request names a source, so each row added through the route must carry this one.
    EXPECT_EQ(h.column("SELECT DISTINCT source FROM file_tags"), std::vector<std::string>{"manual"});
}

// A NUL sent as "\u0000" is text like any other and comes back whole.
TEST(TagsRoutes, TextsWithANulRoundTrip) {
    RouteHarness h;
    // The lengths are given because a string built from the literal alone would end at the NUL:
    // "/n" instead of 5 bytes, "a" instead of 3.
    const std::string path("/n\0ul", 5), tag("a\0b", 3);
    // Asking for "/n" must find nothing, or the stored path was cut at its NUL. The second add
    // differs only in the case of its first letter and is still a duplicate.
    h.expect_cases({
        {{"POST", "/api/tags", tag_body(path, tag)}, {200, file_tag(path, tag)}},
        {{"POST", "/api/tags", tag_body(path, "A" + tag.substr(1))}, HAS_IT},
        {{"GET", "/api/tags?path=/n"}, {200, "[]"}},
        {{"GET", "/api/tags?path=" + query_value(path)}, {200, list({file_tag(path, tag)})}},
        {{"GET", "/api/tags/names"}, {200, R"(["a\u0000b"])"}},
    });
}

TEST(TagsRoutes, DeletesByIdOnceAndAllWinsOverAnId) {
    RouteHarness h;
    const auto created = h.call({"POST", "/api/tags", tag_body("/p", "x")});
    const std::string id = Json::parse(created.body).at("id");
    // This row's id is the word that the route reads as "delete everything". Deleting "all" must
    // therefore answer 2, for this row and the re-added "x", and not 1 for the row with that id.
    h.sql("INSERT INTO file_tags (id, path, tag, created_at) VALUES ('all', '/q', 'y', 't')");
    // The filing is there to show that deleting all tags clears the filings too, which is checked
    // at the end. The category "ai" exists without being created here.
    h.sql("INSERT INTO tag_categories (tag, category_id, updated_at) VALUES ('y', 'ai', 't')");
    h.expect_cases({
        {{"DELETE", "/api/tags/" + id}, {200, R"({"deleted":true})"}},
        {{"DELETE", "/api/tags/" + id}, {404, R"({"error":"tag not found"})"}},
        {{"POST", "/api/tags", tag_body("/p", "x")}, {200, file_tag("/p", "x")}},
        {{"DELETE", "/api/tags/all"}, {200, R"({"deleted":2})"}},
        {{"DELETE", "/api/tags/all"}, {200, R"({"deleted":0})"}},
        {{"GET", "/api/tags/categorized"}, {200, "[]"}},
    });
    EXPECT_EQ(h.column("SELECT count(*) FROM tag_categories"), std::vector<std::string>{"0"});
}

// Unfiled names first under "Default", then the categories by name byte by byte ("AI",
// "Work", "travel"), names in byte order within each; a filing shows only once a path
// uses its name; the path segment is percent-decoded.
TEST(TagsRoutes, CategorizedViewOrdersByCategoryThenName) {
    RouteHarness h;
    const auto work = Json::parse(h.call({"POST", "/api/categories", R"({"name":"Work"})"}).body).at("id");
    const auto travel = Json::parse(h.call({"POST", "/api/categories", R"({"name":"travel"})"}).body).at("id");
    // The names are added out of order, so the sorted view below cannot come from the order of
    // insertion.
    for (const auto* tag : {"zeta", "Beta", "w/2", "w1", "t1", "cat", "a/b"})
        ASSERT_EQ(h.call({"POST", "/api/tags", tag_body("/f", tag)}).status, 200) << tag;
    const auto assign = [](const std::string& id) { return Json{{"category_id", id}}.dump(); };
    // "w%2F2" must reach the tag "w/2", as a bare slash would split the path segment. "ghost" is
    // on no file yet and can still be filed. The unknown category is stopped by the foreign key
    // and the empty body by the reader, so "zeta" stays unfiled.
    h.expect_cases({
        {{"PUT", "/api/tags/w1/category", assign(work)}, {200, R"({"updated":true})"}},
        {{"PUT", "/api/tags/w%2F2/category", assign(work)}, {200, R"({"updated":true})"}},
        {{"PUT", "/api/tags/t1/category", assign(travel)}, {200, R"({"updated":true})"}},
        {{"PUT", "/api/tags/cat/category", assign("ai")}, {200, R"({"updated":true})"}},
        {{"PUT", "/api/tags/ghost/category", assign(travel)}, {200, R"({"updated":true})"}},
        {{"PUT", "/api/tags/zeta/category", assign("nope")},
         {500, R"({"error":"error returned from database: (code: 787) FOREIGN KEY constraint failed"})"}},
        {{"PUT", "/api/tags/zeta/category", "{}"},
         {422, "Failed to deserialize the JSON body into the target type: missing field `category_id` at line 1 "
               "column 2"}},
    });
    // Json is the ordered kind here, so the fields are written in this order and the text can be
    // compared as it stands.
    const auto named = [](const std::string& name, const std::string& id, const std::string& category) {
        return Json{{"name", name}, {"category_id", id}, {"category_name", category}}.dump();
    };
    const std::string w = work, t = travel;
    // "Default" leads although "AI" is smaller by name. Within it "B" sorts before "a", and within
    // "Work" the slash (0x2F) puts "w/2" before "w1" (0x31).
    std::vector<std::string> expected = {named("Beta", "default", "Default"),
                                         named("a/b", "default", "Default"),
                                         named("zeta", "default", "Default"),
                                         named("cat", "ai", "AI"),
                                         named("w/2", w, "Work"),
                                         named("w1", w, "Work"),
                                         named("t1", t, "travel")};
    h.expect_cases({{{"GET", "/api/tags/categorized"}, {200, list(expected)}}});

    ASSERT_EQ(h.call({"POST", "/api/tags", tag_body("/g", "ghost")}).status, 200);
    ASSERT_EQ(h.call({"POST", "/api/tags", tag_body("/h", "zeta")}).status, 200); // still listed once
    // The new entry lands at index 7, behind "t1" at index 6. Swapping the two gives the name
    // order within "travel", "ghost" before "t1".
    expected.push_back(named("ghost", t, "travel"));
    std::swap(expected[6], expected[7]);
    h.expect_cases({{{"GET", "/api/tags/categorized"}, {200, list(expected)}}});
}

TEST(TagsRoutes, RefusalsComeFromTheReaders) {
    RouteHarness h;
    // These refusals are plain text, not the JSON error object of the route's own checks. The
    // column is where reading stopped: the body {"path":"/a"} has 13 characters, and the missing
    // tag is noticed at the last of them.
    h.expect_cases({
        {{"GET", "/api/tags"}, {400, "Failed to deserialize query string: missing field `path`"}},
        {{"GET", "/api/tags/summary?path=/a"}, {400, "Failed to deserialize query string: missing field `folder`"}},
        {{"POST", "/api/tags", R"({"path":"/a"})"},
         {422, "Failed to deserialize the JSON body into the target type: missing field `tag` at line 1 column 13"}},
        {{"POST", "/api/tags", R"({"path":"/a","tag":1})"},
         {422, "Failed to deserialize the JSON body into the target type: tag: invalid type: integer `1`, expected a "
               "string at line 1 column 20"}},
        {{"POST", "/api/tags", R"({"path":)"},
         {400, "Failed to parse the request body as JSON: path: EOF while parsing a value at line 1 column 8"}},
    });
    EXPECT_EQ(h.call({"GET", "/api/tags?path=/a"}, "").status, 401);
    // None of the refused adds may leave a row behind.
    EXPECT_EQ(h.column("SELECT count(*) FROM file_tags"), std::vector<std::string>{"0"});
}

// The check and the insert are one statement: of simultaneous identical adds one is
// stored and the others are told the file has the tag.
TEST(TagsRoutes, SimultaneousIdenticalAddsStoreOneRow) {
    RouteHarness h;
    constexpr int adders = 20;
    const auto statuses = h.statuses_at_once(std::vector<Call>(adders, {"POST", "/api/tags", tag_body("/same", "Tag")}),
                                             h.account().token);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    // With the single 200 this accounts for all 20 answers, so no add may end in any other status,
    // such as a server error from a busy database.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), adders - 1);
    EXPECT_EQ(h.column("SELECT count(*) FROM file_tags"), std::vector<std::string>{"1"});
}
