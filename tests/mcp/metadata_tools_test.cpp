// The metadata tools: the vocabulary's text, the five changes as the token's user, and
// what the store operations the routes use read back.
#include "mcp/tools_fixture.hpp"
#include "meta/bookmarks.hpp"
#include "meta/comments.hpp"
#include "meta/ratings.hpp"
#include "meta/tags.hpp"

#include <gtest/gtest.h>

using namespace corvila;
using namespace corvila::test;

namespace {

// Goes from the full fixture to an empty vocabulary in three steps, as each section has its own
// text for having nothing to list.
TEST_F(ToolsTest, ListTagsByCategoryWithCounts) {
    expect_cases({{"list_tags", "{}",
                   "Tags:\n- Places:\n  - a (2 file(s))\n  - b (1 file(s))\n- Work:\n  - c (1 file(s))\n\n"
                   "Groups:\n- Trips (Default)\n\n"
                   "People:\n- Ana (2 photo face(s), person id: p-ana)\n- Bo (0 photo face(s), person id: p-bo)"}});
    // Tags come from the files that carry them: once file_tags is emptied, b and c vanish from the
    // list. The category of a is kept elsewhere and outlives the delete, so a returns under
    // Places.
    with([](db::Connection& c) {
        for (const char* table : {"file_tags", "file_groups", "people", "faces"})
            c.execute(std::string("DELETE FROM ") + table);
        // An unfiled tag comes first, under the default category.
        c.execute("INSERT INTO file_tags (id, path, tag, created_at) VALUES ('z', '/z', 'zed', '2026-01-01')");
        c.execute("INSERT INTO file_tags (id, path, tag, created_at) VALUES ('y', '/y', 'a', '2026-01-01')");
    });
    // zed sorts after a by name but is printed first, because the default category leads. Without
    // people their whole section is left out, while missing groups still get a sentence.
    expect_cases({{"list_tags", "{}",
                   "Tags:\n- Default:\n  - zed (1 file(s))\n- Places:\n  - a (1 file(s))\n\nNo groups yet."}});
    with([](db::Connection& c) { c.execute("DELETE FROM file_tags"); });
    expect_cases({{"list_tags", "{}", "No tags yet.\n\nNo groups yet."}});
}

// The cases share one file and run in order, so each builds on what the earlier ones wrote.
TEST_F(ToolsTest, ChangingToolsActAsTheTokensUser) {
    // Tags match without regard to case, so "beach" repeats the "Beach" added just before it, and
    // removing "BEACH" reports the stored spelling. A string of tags is split at commas and its
    // empty parts are dropped. A rating has to be a JSON integer: 3.0 and "3" count as missing,
    // while 9 gets as far as the range check. Removing a tag from a path that doesn't exist
    // reports the missing tag, not the missing file. Adding a bookmark twice gives the same answer
    // both times.
    expect_cases({
        {"add_tags", R"({"path":"~/empty.txt","tags":["Beach","beach"]})",
         "Tagged {home}/empty.txt with Beach. It already had beach."},
        {"add_tags", R"({"path":"~/empty.txt","tags":["BEACH"]})",
         "{home}/empty.txt already had every one of those tags."},
        {"add_tags", R"({"path":"~/empty.txt","tags":" x , y,"})", "Tagged {home}/empty.txt with x, y."},
        {"add_tags", R"({"path":"~/nope","tags":["x"]})", "nothing at {home}/nope", true},
        {"add_tags", R"({"path":"~/empty.txt","tags":[" ", 2.5]})", "`tags` is required", true},
        {"remove_tag", R"({"path":"~/empty.txt","tag":"BEACH"})", "Removed the tag \"Beach\" from {home}/empty.txt."},
        {"remove_tag", R"({"path":"~/empty.txt","tag":"BEACH"})", "{home}/empty.txt has no tag \"BEACH\"", true},
        {"remove_tag", R"({"path":"/gone/file","tag":"x"})", "/gone/file has no tag \"x\"", true},
        {"set_rating", R"({"path":"~/empty.txt","rating":3.0})", "`rating` (1-5) is required", true},
        {"set_rating", R"({"path":"~/empty.txt","rating":"3"})", "`rating` (1-5) is required", true},
        {"set_rating", R"({"path":"~/empty.txt","rating":9})", "rating must be between 1 and 5", true},
        {"set_rating", R"({"path":"~/nope","rating":2})", "nothing at {home}/nope", true},
        {"set_rating", R"({"path":"~/empty.txt","rating":5})", "Rated {home}/empty.txt ★★★★★ (5/5)."},
        {"add_comment", R"({"path":"~/empty.txt","body":"  "})", "`body` is required", true},
        {"add_comment", R"({"path":"~/empty.txt","body":" looks good "})", "Commented on {home}/empty.txt as ana."},
        {"add_bookmark", R"({"path":"~/empty.txt"})", "Bookmarked {home}/empty.txt."},
        {"add_bookmark", R"({"path":"~/empty.txt"})", "Bookmarked {home}/empty.txt."},
        {"add_bookmark", R"({"path":"~/nope"})", "nothing at {home}/nope", true},
    });

    // What the tools wrote, as the routes' operations read it.
    const std::string path = home_path("empty.txt");
    std::vector<std::string> tags;
    for (const auto& t : io.run(meta::tags_for_path(*pool, path)))
        tags.push_back(t.tag);
    // Beach was added and removed again, and the rejected calls left nothing behind.
    EXPECT_EQ(tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(io.run(meta::rating_for_path(*pool, path))->rating, 5);
    const auto comments = io.run(meta::comments_for_path(*pool, path));
    // Stops the test here if the count is wrong, since comments[0] is read next.
    ASSERT_EQ(comments.size(), 1u);
    // The row holds the user's id, while the tool's answer named the user, ana.
    EXPECT_EQ(comments[0].author_id, "u1");
    EXPECT_EQ(comments[0].body, "looks good");
    EXPECT_TRUE(io.run(meta::is_bookmarked(*pool, path)));
    EXPECT_FALSE(io.run(meta::is_bookmarked(*pool, home_path("nope"))));

    // And what the routes' operations wrote, as the tools read it.
    io.run(meta::insert_tag(*pool, path, "route-tag"));
    // Replaces the 5 set by the tool, so the listing below shows two stars.
    io.run(meta::upsert_rating(*pool, path, 2));
    // Offset 3 skips the three folders, which are listed before the files, so entry 4 is the first
    // file. The next page then starts at offset 4.
    EXPECT_EQ(call("list_directory", R"({"path":"~","offset":3,"limit":1})").text,
              at_home("{home}: 3 folder(s), 7 file(s), 1 hidden item(s) not shown. Showing 4-4 - pass offset: 4 for "
                      "more.\n\n- empty.txt (0 B, modified 2024-05-01 10:20) ★★ [tags: x, y, route-tag]"));
}

TEST_F(ToolsTest, AFailedAddKeepsTheTagsAddedBeforeIt) {
    with([](db::Connection& c) {
        // Lets one chosen insert fail in the middle of a call, with the tags before it already
        // written.
        c.execute("CREATE TRIGGER no_boom BEFORE INSERT ON file_tags WHEN NEW.tag = 'boom' "
                  "BEGIN SELECT RAISE(ABORT, 'no boom'); END");
    });
    // 1811 is SQLite's extended code for a constraint raised by a trigger: 19 + 7 * 256.
    expect_cases({{"add_tags", R"({"path":"~/empty.txt","tags":["kept","boom","never"]})",
                   "server error: error returned from database: (code: 1811) no boom", true}});
    std::vector<std::string> tags;
    for (const auto& t : io.run(meta::tags_for_path(*pool, home_path("empty.txt"))))
        tags.push_back(t.tag);
    // "kept" survives, so the tags are not added in one transaction, and "never" is absent because
    // the first failure ends the call.
    EXPECT_EQ(tags, (std::vector<std::string>{"kept"}));
}

TEST_F(ToolsTest, EveryDatabaseToolFailsOnceTheAccountIsGone) {
    delete_account();
    const std::string gone = "the token's account no longer exists";
    // The account is checked before the tool's own lookups: empty.txt has no tag x, yet remove_tag
    // reports the account and not the missing tag.
    expect_cases({
        {"list_tags", "{}", gone, true},
        {"add_tags", R"({"path":"~/empty.txt","tags":["x"]})", gone, true},
        {"remove_tag", R"({"path":"~/empty.txt","tag":"x"})", gone, true},
        {"set_rating", R"({"path":"~/empty.txt","rating":2})", gone, true},
        {"add_comment", R"({"path":"~/empty.txt","body":"b"})", gone, true},
        {"add_bookmark", R"({"path":"~/empty.txt"})", gone, true},
        // The window tools touch no database.
        {"set_tab_view", R"({"view":"table"})", "Switched the tab in front in Corvila to the table view."},
        {"show_files_in_tab", R"({"title":"T","paths":["~/empty.txt"]})", "Opened \"T\" in Corvila with 1 item(s)."},
    });
    // The refusal has to come before the write, so neither a tag nor a rating may be left behind.
    EXPECT_TRUE(io.run(meta::tags_for_path(*pool, home_path("empty.txt"))).empty());
    EXPECT_FALSE(io.run(meta::rating_for_path(*pool, home_path("empty.txt"))));
}

} // namespace
