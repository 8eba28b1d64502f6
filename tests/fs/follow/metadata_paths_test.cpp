// Metadata rows follow a moved item and are duplicated for a copy, on a migrated database.
#include "db/db_test_support.hpp"
#include "error/app_error.hpp"
#include "fs/follow/metadata_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace corvila;
using namespace corvila::test;

namespace {

// The checks loop over this list, so a further table with paths has to be added both here and in
// seed to be covered.
const std::vector<std::string> TABLES = {"file_tags",   "file_ratings", "file_comments",
                                         "file_groups", "bookmarks",    "faces"};

// One row in every table at `path`.
void seed(db::Connection& c, const std::string& path, int n = 0) {
    // The id joins path and n, which keeps rows for different paths or numbers apart. n also goes
    // into the rating, the group name and the bookmark date, so a later check can tell which
    // seeded row survived.
    const std::string id = path + "#" + std::to_string(n);
    c.execute("INSERT INTO file_tags (id, path, tag, created_at, source) VALUES ($1, $2, 'tag', 't0', 'ai')", id, path);
    c.execute("INSERT INTO file_ratings (path, rating, updated_at) VALUES ($1, $2, 't0')", path, n);
    c.execute("INSERT INTO file_comments (id, path, author_id, body, created_at) VALUES ($1, $2, 'u1', 'hi', 't0')", id,
              path);
    c.execute("INSERT INTO file_groups (path, group_name, updated_at) VALUES ($1, $2, 't0')", path,
              "g" + std::to_string(n));
    c.execute("INSERT INTO bookmarks (path, created_at) VALUES ($1, $2)", path, "b" + std::to_string(n));
    c.execute("INSERT INTO faces (id, path, bbox_x, bbox_y, bbox_w, bbox_h, embedding, person_id, confidence, "
              "crop_path, source, detected_at) VALUES ($1, $2, 1, 2, 3, 4, x'0102ff', 'p1', 0.5, '/crops/1.jpg', "
              "'auto', 't0')",
              id, path);
}

// Returns the first column sorted, so queries need no ORDER BY and expected lists must be in byte
// order. Values are read as strings, which is why numeric queries append '' to turn them into
// text.
std::vector<std::string> column(db::Connection& c, const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : c.query(sql))
        out.push_back(row.get<std::string>(0));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> paths(db::Connection& c, const std::string& table) {
    return column(c, "SELECT path FROM " + table);
}

// The base SetUp has to run first, since the insert needs the migrated tables. The user u1 is the
// author named by the comments that seed writes.
class MetadataPaths : public MigratedDb {
protected:
    void SetUp() override {
        MigratedDb::SetUp();
        with([](db::Connection& c) {
            c.execute("INSERT INTO users (id, username, password_hash, created_at) VALUES ('u1', 'u', 'x', 't0')");
        });
    }
};

// The source prefix is replaced and the rest is kept; a path equal to the source has no rest and
// becomes the target itself.
TEST(SwapPathPrefix, KeepsWhatFollowsTheSource) {
    EXPECT_EQ(fs::swap_path_prefix("/a/b", "/a/b", "/x"), "/x");
    EXPECT_EQ(fs::swap_path_prefix("/a/b/c/d.txt", "/a/b", "/x/y"), "/x/y/c/d.txt");
}

// Only the moved tree follows: "_" and "%" are no wildcards, case counts, and a name
// that merely starts like the item is another item.
TEST_F(MetadataPaths, RewriteMovesExactlyTheTreeInEveryTable) {
    struct Case {
        std::string from, to;
        std::vector<std::string> moved; // paths under `from`, as they end up
    };
    // In byte order "." and the space sort before "/", and "0" comes straight after it, so
    // /r/a_b.txt and /r/a_b0 lie just outside the range of paths that start with /r/a_b/. /r is
    // the parent of the moved item, and /r/日本語x is the near miss for the second case.
    const std::vector<std::string> bystanders = {"/r/aXb",  "/r/aXb/x.txt", "/r/A_B",       "/r/a%b", "/r/a_bc",
                                                 "/r/a_b0", "/r/a_b.txt",   "/r/a_b c.txt", "/r",     "/r/日本語x"};
    const std::vector<Case> cases = {
        {"/r/a_b", "/r/moved", {"/r/moved", "/r/moved/x.txt", "/r/moved/sub/日本.txt"}},
        {"/r/日本語", "/r/ü", {"/r/ü", "/r/ü/x.txt", "/r/ü/sub/日本.txt"}},
    };
    for (const auto& [from, to, moved] : cases) {
        SCOPED_TRACE(from);
        // Both cases run on one database, so the tables are emptied and seeded afresh; rows left
        // from the first case would appear in the second one's lists.
        with([&](db::Connection& c) {
            db::Transaction tx(c);
            for (const auto& table : TABLES)
                c.execute("DELETE FROM " + table);
            for (const auto& p : bystanders)
                seed(c, p);
            for (const auto& p : {from, from + "/x.txt", from + "/sub/日本.txt"})
                seed(c, p);
            tx.commit();
        });
        io.run(fs::rewrite_metadata_paths(*pool, from, to));
        // Bystanders keep their paths and the moved tree appears under its new name, so comparing
        // complete lists catches a lost row as well as one moved by mistake.
        auto expected = bystanders;
        expected.insert(expected.end(), moved.begin(), moved.end());
        std::sort(expected.begin(), expected.end());
        with([&](db::Connection& c) {
            for (const auto& table : TABLES)
                EXPECT_EQ(paths(c, table), expected) << table;
        });
    }
}

// In the tables that keep one row per path the moved row wins: rating 5, g5 and b5 replace 1, g1
// and b1.
TEST_F(MetadataPaths, MovedRowsReplaceStaleOnesAtTheNewPath) {
    with([](db::Connection& c) {
        seed(c, "/r/old", 5);
        seed(c, "/r/new", 1);
    });
    io.run(fs::rewrite_metadata_paths(*pool, "/r/old", "/r/new"));
    with([](db::Connection& c) {
        EXPECT_EQ(column(c, "SELECT rating || '' FROM file_ratings"), std::vector<std::string>{"5"});
        EXPECT_EQ(column(c, "SELECT group_name FROM file_groups"), std::vector<std::string>{"g5"});
        EXPECT_EQ(column(c, "SELECT created_at FROM bookmarks"), std::vector<std::string>{"b5"});
        // Rows with ids of their own simply join the ones there.
        EXPECT_EQ(paths(c, "file_tags"), (std::vector<std::string>{"/r/new", "/r/new"}));
        EXPECT_EQ(paths(c, "faces"), (std::vector<std::string>{"/r/new", "/r/new"}));
    });
}

// A failure in the last table undoes the tables before it: nothing is split.
TEST_F(MetadataPaths, AFailedRewriteOrCopyChangesNothing) {
    // The row is seeded before the triggers exist, since the insert trigger would refuse it too. A
    // move is stopped by the update trigger and a copy by the insert trigger, so both are needed.
    with([](db::Connection& c) {
        seed(c, "/r/a");
        c.execute(
            "CREATE TRIGGER no_faces_update BEFORE UPDATE ON faces BEGIN SELECT RAISE(ABORT, 'faces locked'); END");
        c.execute(
            "CREATE TRIGGER no_faces_insert BEFORE INSERT ON faces BEGIN SELECT RAISE(ABORT, 'faces locked'); END");
    });
    // 1811 is SQLite's extended result code for an error raised by a trigger; the trigger's own
    // text follows it.
    const std::string text = "error returned from database: (code: 1811) faces locked";
    for (bool copy : {false, true}) {
        try {
            io.run(copy ? fs::copy_metadata_rows(*pool, "/r/a", "/r/b")
                        : fs::rewrite_metadata_paths(*pool, "/r/a", "/r/b"));
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.kind(), AppError::Kind::Internal);
            EXPECT_EQ(e.message(), text);
        }
        with([](db::Connection& c) {
            for (const auto& table : TABLES)
                EXPECT_EQ(paths(c, table), std::vector<std::string>{"/r/a"}) << table;
        });
    }
}

TEST_F(MetadataPaths, CopyGivesTheCopyRowsOfItsOwn) {
    with([](db::Connection& c) {
        db::Transaction tx(c);
        // The different numbers show where a copied value came from: 4 from /s, 3 from /s/in.txt,
        // and a 9 would mean that the sibling was copied.
        seed(c, "/s", 4);
        seed(c, "/s/in.txt", 3);
        seed(c, "/s_x", 9); // a sibling, not copied
        // The target already has metadata of its own.
        c.execute("INSERT INTO file_ratings (path, rating, updated_at) VALUES ('/t', 1, 'old')");
        c.execute("INSERT INTO file_groups (path, group_name, updated_at) VALUES ('/t', 'g-old', 'old')");
        c.execute("INSERT INTO bookmarks (path, created_at) VALUES ('/t', 'b-old')");
        tx.commit();
    });
    io.run(fs::copy_metadata_rows(*pool, "/s", "/t"));
    with([](db::Connection& c) {
        // The filter path >= '/t' picks the targets alone, since /s, /s/in.txt and /s_x sort
        // before /t. Each table must hold one row per copied path, even where /t had a row before.
        for (const auto& table : TABLES)
            EXPECT_EQ(column(c, "SELECT path FROM " + table + " WHERE path >= '/t'"),
                      (std::vector<std::string>{"/t", "/t/in.txt"}))
                << table;
        // Ratings and groups take the copied values; a bookmark stays as it was.
        EXPECT_EQ(column(c, "SELECT path || ' ' || rating || ' ' || updated_at FROM file_ratings WHERE path >= '/t'"),
                  (std::vector<std::string>{"/t 4 t0", "/t/in.txt 3 t0"}));
        EXPECT_EQ(column(c, "SELECT group_name FROM file_groups WHERE path = '/t'"), std::vector<std::string>{"g4"});
        EXPECT_EQ(column(c, "SELECT created_at FROM bookmarks WHERE path = '/t'"), std::vector<std::string>{"b-old"});
        // New ids; the tags are the user's own now.
        EXPECT_EQ(column(c, "SELECT count(DISTINCT id) || '' FROM file_tags"), std::vector<std::string>{"5"});
        // The copied tags change their source from ai to manual but keep tag and date. The 5
        // distinct ids are the 3 seeded rows plus 2 copies.
        EXPECT_EQ(column(c, "SELECT source || ' ' || tag || ' ' || created_at FROM file_tags WHERE path >= '/t'"),
                  (std::vector<std::string>{"manual tag t0", "manual tag t0"}));
        // The three are /s, /s/in.txt and /s_x, so the originals were not relabelled.
        EXPECT_EQ(column(c, "SELECT count(*) || '' FROM file_tags WHERE source = 'ai'"), std::vector<std::string>{"3"});
        EXPECT_EQ(column(c, "SELECT author_id || body || created_at FROM file_comments WHERE path = '/t'"),
                  std::vector<std::string>{"u1hit0"});
        // Faces point at the same people and crop images.
        EXPECT_EQ(column(c, "SELECT count(DISTINCT id) || '' FROM faces"), std::vector<std::string>{"5"});
        // Joined without separators, the text reads p1, /crops/1.jpg, 0102FF, 1.0, 4.0, 0.5, auto,
        // t0. The box values come back as reals, so 1 prints as 1.0, and unlike a tag a face keeps
        // its source.
        EXPECT_EQ(column(c, "SELECT person_id || crop_path || hex(embedding) || bbox_x || bbox_h || confidence || "
                            "source || detected_at FROM faces WHERE path = '/t'"),
                  std::vector<std::string>{"p1/crops/1.jpg0102FF1.04.00.5autot0"});
        // The source keeps everything.
        EXPECT_EQ(paths(c, "file_ratings"), (std::vector<std::string>{"/s", "/s/in.txt", "/s_x", "/t", "/t/in.txt"}));
    });
}

} // namespace
