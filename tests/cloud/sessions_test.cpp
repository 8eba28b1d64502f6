/*
 * Runs one coroutine against a migrated database holding an expired and a live session, and checks
 * that loading returns the live token keyed by user id and deletes the other row.
 */
#include "cloud/sessions.hpp"
#include "db/migrate.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

using namespace corvila;

TEST(CloudSessions, StartUpPurgesExpiredRowsAndLoadsTheRest) {
    test::TempDir tmp;
    asio::io_context io;
    auto result = asio::co_spawn(
        io,
        [&]() -> awaitable<std::map<std::string, std::string>> {
            auto pool = co_await db::open_database(tmp / "data.db");
            co_await db::run_migrations(*pool);
            co_await pool->with([](db::Connection& c) {
                for (auto id : {"u1", "u2"})
                    c.execute("INSERT INTO users (id, username, password_hash, created_at) VALUES ($1, $1, 'x', 'now')", id);
                // The dates lie far on either side of today, so the outcome does not depend on
                // when the test runs.
                c.execute("INSERT INTO cloud_sessions (user_id, token, expires_at) VALUES"
                          " ('u1', 'old', '2000-01-01T00:00:00+00:00'), ('u2', 'live', '2999-01-01T00:00:00+00:00')");
            });
            auto tokens = co_await cloud::load_cloud_sessions(*pool);
            // Counted after the load: one row left shows that the expired one was deleted, not
            // just filtered out of the result.
            auto left = co_await pool->with([](db::Connection& c) {
                return c.query_one("SELECT count(*) AS n FROM cloud_sessions").get<std::int64_t>("n");
            });
            EXPECT_EQ(left, 1);
            co_return tokens;
        }(),
        asio::use_future);
    io.run();
    EXPECT_EQ(result.get(), (std::map<std::string, std::string>{{"u2", "live"}}));
}
