// /api/bookmarks through the real server, over a real folder tree.
#include "support/route_harness.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace corvila::test;
using Json = nlohmann::ordered_json;
namespace stdfs = std::filesystem;

namespace {

std::string add_body(const std::string& path) { return Json{{"path", path}}.dump(); }

} // namespace

// Newest first; `is_dir` is looked at now: a folder and a link to one are folders, a
// file, a deleted folder and a path with a NUL are not; a second add keeps the first
// time and place but answers the time of the call.
TEST(BookmarksRoutes, ListsNewestFirstWithWhetherEachIsAFolderNow) {
    RouteHarness h;
    TempDir tree;
    stdfs::create_directories(tree / "folder");
    stdfs::create_directories(tree / "gone");
    std::ofstream(tree / "file.txt") << "x";
    stdfs::create_directory_symlink(tree / "folder", tree / "link");
    // The explicit length 2 keeps the NUL and the x, since a plain literal would end at the NUL.
    // Cut at that byte the path would name the real folder, so an is_dir of false shows that the
    // whole path is considered.
    const std::string folder = (tree / "folder").string(), link = (tree / "link").string(),
                      file = (tree / "file.txt").string(), gone = (tree / "gone").string(),
                      nul = folder + std::string("\0x", 2);

    // Keeps the time answered by each first add, so the listing can be compared with exact times
    // and not just with the {time} pattern.
    std::map<std::string, std::string> first_time;
    for (const auto& path : {folder, link, file, gone, nul}) {
        const auto answer = h.call({"POST", "/api/bookmarks", add_body(path)});
        ASSERT_EQ(answer.status, 200) << answer.body;
        ASSERT_TRUE(answer_matches(R"({"path":)" + json_text(path) + R"(,"created_at":"{time}"})", answer.body));
        first_time[path] = Json::parse(answer.body).at("created_at");
    }
    // Removed only after it was bookmarked, so its false in the listing must come from a look at
    // the disk during the GET.
    stdfs::remove(tree / "gone");

    const auto again = h.call({"POST", "/api/bookmarks", add_body(folder)});
    // The second add answers its own time, while the entry for this folder below still expects the
    // first one. The check needs timestamps fine enough to tell the two calls apart.
    EXPECT_NE(Json::parse(again.body).at("created_at"), first_time[folder]);
    const auto entry = [&](const std::string& path, bool is_dir) {
        return Json{{"path", path}, {"created_at", first_time[path]}, {"is_dir", is_dir}}.dump();
    };
    // The adds ran folder, link, file, gone, nul, and the listing is the reverse. The repeated
    // folder stays last, so adding it again did not move it up.
    h.expect_cases({
        {{"GET", "/api/bookmarks"},
         {200, "[" + entry(nul, false) + "," + entry(gone, false) + "," + entry(file, false) + "," + entry(link, true) +
                   "," + entry(folder, true) + "]"}},
    });
}

TEST(BookmarksRoutes, BlankPathsAreRefusedAndTrailingBlanksAreAnotherBookmark) {
    RouteHarness h;
    // The cases build on each other, so their order matters. "%2Fx%20" decodes to "/x " and
    // removes only that bookmark, leaving "/x". With "/z" added, the clear counts 2 and a second
    // clear 0. Deleting an absent path is a 200 with false, not an error.
    h.expect_cases({
        {{"POST", "/api/bookmarks", add_body(" \t")}, {400, R"({"error":"path is required"})"}},
        {{"POST", "/api/bookmarks", add_body("/x")}, {200, R"({"path":"/x","created_at":"{time}"})"}},
        {{"POST", "/api/bookmarks", add_body("/x ")}, {200, R"({"path":"/x ","created_at":"{time}"})"}},
        {{"DELETE", "/api/bookmarks?path=/y"}, {200, R"({"deleted":false})"}},
        {{"DELETE", "/api/bookmarks?path=%2Fx%20"}, {200, R"({"deleted":true})"}},
        {{"GET", "/api/bookmarks"}, {200, R"([{"path":"/x","created_at":"{time}","is_dir":false}])"}},
        {{"POST", "/api/bookmarks", add_body("/z")}, {200, R"({"path":"/z","created_at":"{time}"})"}},
        {{"DELETE", "/api/bookmarks/all"}, {200, R"({"deleted":2})"}},
        {{"DELETE", "/api/bookmarks/all"}, {200, R"({"deleted":0})"}},
        {{"POST", "/api/bookmarks", "{}"},
         {422, "Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 2"}},
    });
}
