// /api/ratings through the real server.
#include "support/route_harness.hpp"

#include <gtest/gtest.h>

using namespace corvila::test;

namespace {

// The expected record takes an int, since an accepted rating is answered as a plain integer.
std::string rating(const std::string& path, int stars) {
    return R"({"path":)" + json_text(path) + R"(,"rating":)" + std::to_string(stars) + R"(,"updated_at":"{time}"})";
}
// The rating is spliced in as raw JSON text, so a case can send 3.0 or a quoted "3" as well as an
// integer.
std::string put_body(const std::string& path, const std::string& stars) {
    return R"({"path":)" + json_text(path) + R"(,"rating":)" + stars + "}";
}

// The common start of the 422 answers. Each case adds the field, the cause and the position.
const std::string MISFIT = "Failed to deserialize the JSON body into the target type: ";
const Expect OUT_OF_RANGE{400, R"({"error":"rating must be between 1 and 5"})"};

} // namespace

// Out-of-range ratings are refused before anything is written; only JSON integers are
// ratings; one row per path, the empty path included.
TEST(RatingsRoutes, SetGetAndDeleteOnePath) {
    RouteHarness h;
    // The largest 64-bit integer still reads as an i64, so it fails the range check with 400,
    // while 3.0 is no integer and fails the reader with 422. Column 25 is the end of the
    // three-character value. The GET after the refusals still answers 3, and "/R" is a different
    // path from "/r". Repeating a delete answers false, but leaving out the path parameter is a
    // 400.
    h.expect_cases({
        {{"GET", "/api/ratings?path=/r"}, {200, "null"}},
        {{"PUT", "/api/ratings", put_body("/r", "3")}, {200, rating("/r", 3)}},
        {{"PUT", "/api/ratings", put_body("/r", "0")}, OUT_OF_RANGE},
        {{"PUT", "/api/ratings", put_body("/r", "6")}, OUT_OF_RANGE},
        {{"PUT", "/api/ratings", put_body("/r", "-1")}, OUT_OF_RANGE},
        {{"PUT", "/api/ratings", put_body("/r", "9223372036854775807")}, OUT_OF_RANGE},
        {{"PUT", "/api/ratings", put_body("/r", "3.0")},
         {422, MISFIT + "rating: invalid type: floating point `3.0`, expected i64 at line 1 column 25"}},
        {{"PUT", "/api/ratings", put_body("/r", "3.5")},
         {422, MISFIT + "rating: invalid type: floating point `3.5`, expected i64 at line 1 column 25"}},
        {{"PUT", "/api/ratings", put_body("/r", R"("3")")},
         {422, MISFIT + R"(rating: invalid type: string "3", expected i64 at line 1 column 25)"}},
        {{"PUT", "/api/ratings", R"({"path":"/r"})"}, {422, MISFIT + "missing field `rating` at line 1 column 13"}},
        {{"GET", "/api/ratings?path=/r"}, {200, rating("/r", 3)}},
        {{"PUT", "/api/ratings", put_body("/r", "5")}, {200, rating("/r", 5)}},
        {{"GET", "/api/ratings?path=/r"}, {200, rating("/r", 5)}},
        {{"PUT", "/api/ratings", put_body("", "1")}, {200, rating("", 1)}},
        {{"GET", "/api/ratings?path="}, {200, rating("", 1)}},
        {{"GET", "/api/ratings?path=/R"}, {200, "null"}},
        {{"DELETE", "/api/ratings?path=/none"}, {200, R"({"deleted":false})"}},
        {{"DELETE", "/api/ratings?path=/r"}, {200, R"({"deleted":true})"}},
        {{"DELETE", "/api/ratings?path=/r"}, {200, R"({"deleted":false})"}},
        {{"DELETE", "/api/ratings"}, {400, "Failed to deserialize query string: missing field `path`"}},
    });
    // One row whose path is empty, which is different from no rows: "/r" was rated twice but kept
    // a single row, and that row was deleted.
    EXPECT_EQ(h.column("SELECT path FROM file_ratings"), std::vector<std::string>{""});
}

TEST(RatingsRoutes, ClearCountsTheRowsRemoved) {
    RouteHarness h;
    // The clear below expects exactly these three rows, so a failed PUT ends the test here and not
    // with a confusing count.
    for (const auto* path : {"/a", "/b", "/c"})
        ASSERT_EQ(h.call({"PUT", "/api/ratings", put_body(path, "2")}).status, 200);
    // The second clear finds nothing and is still a 200. An empty folder covers paths that start
    // with a slash, so the empty summary confirms that all three ratings are gone.
    h.expect_cases({
        {{"DELETE", "/api/ratings/all"}, {200, R"({"deleted":3})"}},
        {{"DELETE", "/api/ratings/all"}, {200, R"({"deleted":0})"}},
        {{"GET", "/api/ratings/summary?folder="}, {200, "[]"}},
    });
}
