// Scan requests on a migrated data.db and real folders: what is walked, what is queued.
#include "ai/scan.hpp"
#include "ai_queue_fixture.hpp"
#include "error/app_error.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace corvila;
using namespace corvila::test;
using testing::ElementsAre;
using testing::UnorderedElementsAre;
namespace stdfs = std::filesystem;

namespace {

// Makes an empty file along with its parent folders. Empty is enough, since these scans pick
// images by name and do not read them.
void touch(const stdfs::path& path) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path).flush();
}

class ScanQueue : public AiQueueTest {
protected:
    // Runs the scan to its end on the test's io object and returns how many rows it queued, so the
    // queue can be inspected straight afterwards.
    std::uint64_t scan(const stdfs::path& folder, bool recursive = false) {
        return io.run(ai::scan_folder(*pool, ai_state, folder.string(), recursive));
    }
    std::uint64_t scan_paths(std::vector<std::string> paths, bool recursive = false) {
        return io.run(ai::scan_paths(*pool, ai_state, std::move(paths), recursive));
    }
    // The failure of a scan as "status text".
    template <typename Fn> std::string refusal(Fn fn) {
        // Only an AppError is turned into text; any other exception escapes and fails the test.
        try {
            fn();
        } catch (const AppError& e) {
            return std::to_string(e.status()) + " " + e.message();
        }
        return "no failure";
    }
    // (path relative to the test folder, kind) of every row, in insertion order.
    std::vector<std::string> queued() {
        std::vector<std::string> out;
        const std::string root = dir.path().string() + "/";
        for (const auto& r : rows("SELECT path, kind, status FROM scan_queue ORDER BY rowid")) {
            // Paths outside the test folder stay whole. The root ends in a slash, so a sibling
            // folder whose name merely starts the same is not cut.
            std::string path = r[0].starts_with(root) ? r[0].substr(root.size()) : r[0];
            // The status is added only when it is not "pending", so a fresh row reads "a.jpg
            // face".
            out.push_back(path + " " + r[1] + (r[2] == "pending" ? "" : " " + r[2]));
        }
        return out;
    }
};

TEST_F(ScanQueue, KindsComeFromTheSwitchesBeforeAnyWalk) {
    struct Case {
        bool enabled, faces, tagging;
        std::string expected;
    };
    const stdfs::path missing = dir / "missing";
    // The folder is missing in all three cases, yet the first two report the switches, which shows
    // that those are checked before the path.
    for (const auto& c : {Case{false, true, true, "400 AI features are not enabled"},
                          Case{true, false, false, "400 enable image tagging or face recognition first"},
                          Case{true, true, false, "404 path not found: " + missing.string()}}) {
        set_switches(c.enabled, c.faces, c.tagging);
        EXPECT_EQ(refusal([&] { scan(missing); }), c.expected);
        // A selected file need not exist, so the third case queues a.jpg where the folder scan
        // failed. It is also the one case that adds a row.
        EXPECT_EQ(refusal([&] { scan_paths({(dir / "a.jpg").string()}); }),
                  c.expected.starts_with("404") ? "no failure" : c.expected);
    }
    EXPECT_THAT(queued(), ElementsAre("a.jpg face"));
}

TEST_F(ScanQueue, ImagesByExtensionAndOnePerKind) {
    set_switches(true, true, true);
    // Three of these are images: a.JPG, d.heic and e.Jpeg, whatever the case of the extension.
    // ".png" is a name without an extension, and "g." has an empty one. Two kinds each make the 6
    // rows.
    for (const char* name : {"a.JPG", "b.mov", "c", ".png", "d.heic", "e.Jpeg", "f.png.txt", "g."})
        touch(dir / "pics" / name);
    touch(dir / "pics/sub/deep.png");
    EXPECT_EQ(scan(dir / "pics"), 6u);
    EXPECT_THAT(queued(), UnorderedElementsAre("pics/a.JPG tag", "pics/a.JPG face", "pics/d.heic tag",
                                               "pics/d.heic face", "pics/e.Jpeg tag", "pics/e.Jpeg face"));
    // Tag before face for each image.
    const auto all = queued();
    // Rows come in pairs. Cutting " tag" (4 characters) and " face" (5) must leave the same path
    // twice.
    for (std::size_t i = 0; i < all.size(); i += 2) {
        EXPECT_THAT(all[i], testing::EndsWith(" tag"));
        EXPECT_EQ(all[i].substr(0, all[i].size() - 4), all[i + 1].substr(0, all[i + 1].size() - 5));
    }
    EXPECT_TRUE(woken());

    // Again: nothing new while those rows live; the subfolder only when recursing.
    EXPECT_EQ(scan(dir / "pics"), 0u);
    EXPECT_TRUE(woken());
    // Recursing adds just deep.png in both kinds; the six older rows are still live, so the total
    // becomes 8.
    EXPECT_EQ(scan(dir / "pics", true), 2u);
    EXPECT_EQ(queued().size(), 8u);
}

TEST_F(ScanQueue, OnlyPairsWhoseRowsAllFailedAreQueuedAgain) {
    set_switches(true, true, false);
    touch(dir / "p/a.png");
    touch(dir / "p/b.png");
    touch(dir / "p/c.png");
    ASSERT_EQ(scan(dir / "p"), 3u);
    with([](db::Connection& c) {
        c.execute("UPDATE scan_queue SET status = 'error' WHERE path LIKE '%/a.png'");
        c.execute("UPDATE scan_queue SET status = 'done' WHERE path LIKE '%/b.png'");
        c.execute("UPDATE scan_queue SET status = 'processing' WHERE path LIKE '%/c.png'");
    });
    // Only a.png is queued again, because its single row is an error. Pending, processing and done
    // rows all block a repeat, so the next scan finds nothing to add.
    EXPECT_EQ(scan(dir / "p"), 1u);
    EXPECT_EQ(scan(dir / "p"), 0u);
    // The failed row is kept beside the new one and not replaced.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM scan_queue WHERE path LIKE '%/a.png'")[0][0], "2");
    // Turning tagging on queues the other kind for every image.
    set_switches(true, true, true);
    // Rows are matched by path and kind together, so existing face rows do not hold back the tag
    // rows.
    EXPECT_EQ(scan(dir / "p"), 3u);
}

TEST_F(ScanQueue, LinksAreNeverWalkedButImageNamedOnesAreQueued) {
    set_switches(true, true, false);
    touch(dir / "elsewhere/x.png");
    touch(dir / "p/sub/s1.png");
    touch(dir / "p/sub/s2.png");
    touch(dir / "p/top.png");
    stdfs::create_directory_symlink(dir / "elsewhere", dir / "p/linked");
    stdfs::create_directory_symlink(dir / "elsewhere", dir / "p/folder.png");
    stdfs::create_symlink(dir / "gone.jpg", dir / "p/dangling.jpg");
    // The five are s1, s2, top, folder.png and dangling.jpg. folder.png points at a folder and
    // dangling.jpg at nothing; both are queued by name without following the link, and x.png is
    // never reached.
    EXPECT_EQ(scan(dir / "p", true), 5u);
    auto all = queued();
    EXPECT_THAT(all, UnorderedElementsAre("p/sub/s1.png face", "p/sub/s2.png face", "p/top.png face",
                                          "p/folder.png face", "p/dangling.jpg face"));
    // Depth first: the subfolder's images are together.
    const auto s1 = std::find(all.begin(), all.end(), "p/sub/s1.png face") - all.begin();
    const auto s2 = std::find(all.begin(), all.end(), "p/sub/s2.png face") - all.begin();
    // Only that they are neighbours is checked, since the order within a folder is unspecified.
    EXPECT_EQ(std::abs(s1 - s2), 1);
}

TEST_F(ScanQueue, SelectionsTakeFilesAsGivenAndWalkFolders) {
    set_switches(true, true, false);
    touch(dir / "p/a.png");
    touch(dir / "p/note.txt");
    const std::string file = (dir / "p/a.png").string();
    // The file exists, but a folder scan answers 404 for anything that is not a folder.
    EXPECT_EQ(refusal([&] { scan(file); }), "404 path not found: " + file);
    // The explicit length of 12 keeps the part after the NUL: six characters, the NUL, then five
    // more.
    const std::string with_nul = std::string("/tmp/x\0y.png", 12);
    // Three of six entries add a row: a.png, never.gif, which does not exist, and the name with a
    // NUL. Walking p finds a.png already queued, note.txt is no image, and the empty string adds
    // nothing.
    EXPECT_EQ(scan_paths({file, (dir / "p").string(), (dir / "p/note.txt").string(), (dir / "never.gif").string(),
                          with_nul, ""}),
              3u);
    EXPECT_THAT(queued(), ElementsAre("p/a.png face", "never.gif face", with_nul + " face"));
    EXPECT_EQ(scan_paths({}), 0u);
    EXPECT_TRUE(woken());
}

TEST_F(ScanQueue, NamesThatAreNotUtf8AreQueuedLossily) {
    set_switches(true, true, false);
    // The lone byte e9 is not valid UTF-8 and is stored as the replacement character, ef bf bd. In
    // the second name the bad byte is in the extension, which then matches no image type. The test
    // needs a file system that accepts such names.
    touch(dir / "p" / "caf\xe9.png");
    touch(dir / "p" / "x.\xe9png");
    EXPECT_EQ(scan(dir / "p"), 1u);
    EXPECT_THAT(queued(), ElementsAre("p/caf\xef\xbf\xbd.png face"));
}

TEST_F(ScanQueue, AFailingStatementSkipsItsPairAndALostBatchIsRedoneOneByOne) {
    set_switches(true, true, true);
    std::vector<std::string> paths;
    for (int i = 0; i < 1500; ++i)
        paths.push_back("/photos/" + std::to_string(i) + ".jpg");
    // ABORT undoes the one insert, and FAIL stops it without ending the transaction. ROLLBACK ends
    // the whole transaction, so inserts that had already succeeded in it are lost and have to be
    // repeated.
    for (const char* raise : {"ABORT", "ROLLBACK", "FAIL"}) {
        SCOPED_TRACE(raise);
        with([&](db::Connection& c) {
            // Rows left from the previous round would block every pair as a duplicate.
            c.execute("DELETE FROM scan_queue");
            c.execute_batch("DROP TRIGGER IF EXISTS refuse; CREATE TRIGGER refuse BEFORE INSERT ON scan_queue "
                            "WHEN NEW.path IN ('/photos/3.jpg', '/photos/1200.jpg') AND NEW.kind = 'face' "
                            "BEGIN SELECT RAISE(" +
                            std::string(raise) + ", 'refused'); END");
        });
        // 1500 paths in two kinds make 3000 pairs, and the trigger refuses two of them.
        EXPECT_EQ(scan_paths(paths), 2998u);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM scan_queue")[0][0], "2998");
        EXPECT_TRUE(rows("SELECT 1 FROM scan_queue WHERE path = '/photos/1200.jpg' AND kind = 'face'").empty());
        // All rows of one request share one time, including those inserted again after a rollback.
        EXPECT_EQ(rows("SELECT COUNT(DISTINCT enqueued_at) FROM scan_queue")[0][0], "1");
    }
}

} // namespace
