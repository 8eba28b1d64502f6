/*
 * Runs the rewrite of stored crop paths against a migrated database in a temporary folder and
 * reads the paths back. One coroutine does it all in order: open, migrate, insert, fix twice,
 * query. io.run drives it to the end, and result.get rethrows whatever it threw.
 */
#include "db/migrate.hpp"
#include "legacy_identifier/legacy_identifier.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

using namespace corvila;

TEST(LegacyIdentifier, FaceCropPathsInTheOldDataFolderArePointedAtTheNewOne) {
    test::TempDir tmp;
    asio::io_context io;
    auto result = asio::co_spawn(
        io,
        [&]() -> awaitable<std::vector<std::string>> {
            auto pool = co_await db::open_database(tmp / "data.db");
            co_await db::run_migrations(*pool);
            co_await pool->with([](db::Connection& c) {
                // Row a holds the old name twice, and both occurrences must change. Row b has an
                // unrelated path that must stay as it is, and row c has no crop path.
                c.execute(
                    "INSERT INTO faces (id, path, bbox_x, bbox_y, bbox_w, bbox_h, embedding, crop_path, detected_at)"
                    " VALUES ('a', '/p', 0, 0, 1, 1, x'00', $1, 'now'), ('b', '/p', 0, 0, 1, 1, x'00', $2, 'now'),"
                    " ('c', '/p', 0, 0, 1, 1, x'00', NULL, 'now')",
                    "/x/com.tovarnik.corvila/face_crops/com.tovarnik.corvila/a.jpg", "/y/other/b.jpg");
            });
            co_await legacy_identifier::fix_legacy_crop_paths(*pool);
            co_await legacy_identifier::fix_legacy_crop_paths(*pool); // nothing left to do
            co_return co_await pool->with([](db::Connection& c) {
                std::vector<std::string> paths;
                // SQL promises no order without ORDER BY, and the result is compared by position.
                for (auto& row : c.query("SELECT crop_path FROM faces WHERE crop_path IS NOT NULL ORDER BY id"))
                    paths.push_back(row.get<std::string>("crop_path"));
                return paths;
            });
        }(),
        asio::use_future);
    io.run();
    EXPECT_EQ(result.get(), (std::vector<std::string>{"/x/com.ombrant.corvila/face_crops/com.ombrant.corvila/a.jpg",
                                                      "/y/other/b.jpg"}));
}
