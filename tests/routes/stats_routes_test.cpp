// GET /api/stats/home through the real server: figures from the database alone.
#include "support/route_harness.hpp"

#include <gtest/gtest.h>

using namespace corvila::test;

// Seeds a fresh database with plain SQL and compares the whole JSON answer of the stats route. The
// first test fixes the shape when nothing is stored: kinds stay listed with 0 and the rating
// breakdown is an empty list. The second puts some paths in several tables at once, so that
// counting one twice changes a figure.
TEST(StatsRoutes, AnEmptyDatabaseAnswersZerosEverywhere) {
    RouteHarness h;
    h.expect_cases({
        {{"GET", "/api/stats/home"},
         {200, R"({"total_indexed":0,"with_metadata":0,"by_type":{"images":0,"videos":0,"audio":0,"documents":0,)"
               R"("code":0,"packages":0,"executable":0},"tagged_count":0,"rated_count":0,"rating_breakdown":[],)"
               R"("bookmarked_count":0})"}},
    });
    h.expect_cases({{{"GET", "/api/stats/home"}, {401, R"({"error":"missing authorization header"})"}}}, "");
}

// Comments and the index list put a path in the universe only; kinds come from the text
// of the path, never from the disk; faces count nowhere.
TEST(StatsRoutes, CountsTheUniverseByKindAndTheMetadataByTable) {
    RouteHarness h;
    h.sql("INSERT INTO file_comments (id, path, author_id, body, created_at) VALUES ('c1', '/c.txt', '" +
          h.account().id + "', 'hi', 't')");
    h.sql("INSERT INTO indexed_files (path, added_at) VALUES ('/i.JPG', 't'), ('/Notes', 't')");
    // Three of the four rows share /p.jpeg, so tagged_count is 2.
    h.sql("INSERT INTO file_tags (id, path, tag, created_at) VALUES ('t1', '/p.jpeg', 'a', 't'), "
          "('t2', '/p.jpeg', 'b', 't'), ('t3', '/p.jpeg', 'c', 't'), ('t4', '/Apps/Tool.app', 'a', 't')");
    h.sql("INSERT INTO file_ratings (path, rating, updated_at) VALUES ('/p.jpeg', 5, 't'), ('/r.tar.gz', 3, 't'), "
          "('/x/.profile', 5, 't')");
    h.sql(
        "INSERT INTO file_groups (path, group_name, updated_at) VALUES ('/g.key', 'work', 't'), ('/i.JPG', 'w', 't')");
    // /elsewhere is in no other table: it counts as a bookmark but adds nothing to total_indexed.
    h.sql("INSERT INTO bookmarks (path, created_at) VALUES ('/p.jpeg', 't'), ('/elsewhere', 't')");
    h.sql("INSERT INTO faces (id, path, bbox_x, bbox_y, bbox_w, bbox_h, embedding, detected_at) "
          "VALUES ('f1', '/face.jpg', 0, 0, 1, 1, x'00', 't')");
    // The 8 are /c.txt, /i.JPG, /Notes, /p.jpeg, /Apps/Tool.app, /r.tar.gz, /x/.profile and
    // /g.key. /c.txt and /Notes have no tag, rating or group, which leaves 6 with metadata. The
    // kinds add up to 6, as two paths fit none.
    h.expect_cases({
        {{"GET", "/api/stats/home"},
         {200, R"({"total_indexed":8,"with_metadata":6,"by_type":{"images":2,"videos":0,"audio":0,"documents":2,)"
               R"("code":0,"packages":1,"executable":1},"tagged_count":2,"rated_count":3,)"
               R"("rating_breakdown":[{"rating":3,"count":1},{"rating":5,"count":2}],"bookmarked_count":2})"}},
    });
}
