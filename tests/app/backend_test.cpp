/*
 * Runs init_backend as a coroutine on a real two-thread runtime with its data in a temporary
 * folder, and checks how it comes up and how it fails. Each test changes the config or the files
 * first, then calls start, which returns two futures: one yields the port once the server listens,
 * the other completes when the task ends. A start that works is judged by the first, and one that
 * fails by the message of the exception in the second. The expected messages differ by stage:
 * opening the database, migrating it and binding the port.
 */
#include "app/backend.hpp"
#include "runtime/fatal.hpp"
#include "runtime/runtime.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>

using namespace corvila;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Backend {
    std::future<void> done;
    std::future<std::uint16_t> port;
};

class BackendTest : public ::testing::Test {
protected:
    Runtime runtime{2};
    test::TempDir tmp;

    // Creates only the static folder and its parent, so the other folders exist only if the back
    // end makes them. Port 0 lets the system pick a free one, which is why tests learn the real
    // number from on_listening.
    BackendConfig config(std::uint16_t port = 0) {
        fs::create_directories(tmp / "data/static");
        return BackendConfig{
            .db_path = tmp / "data/data.db",
            .static_dir = tmp / "data/static",
            .ai_models_dir = tmp / "data/ai_models",
            .face_crops_dir = tmp / "data/face_crops",
            .heic_cache_dir = tmp / "data/heic_cache",
            .cloud_base_url = std::nullopt,
            .config_dir = tmp.path(),
            .port = port,
            .on_listening = {},
            .peer = {},
            .window_events = {},
        };
    }

    Backend start(BackendConfig cfg) {
        // The promise is shared because the callback goes on using it after start has returned.
        auto bound = std::make_shared<std::promise<std::uint16_t>>();
        Backend b{{}, bound->get_future()};
        cfg.on_listening = [bound](std::uint16_t port) { bound->set_value(port); };
        // With use_future, an exception that leaves the coroutine is stored in the future and
        // thrown again by get().
        b.done = asio::co_spawn(runtime.io(), init_backend(std::move(cfg)), asio::use_future);
        return b;
    }

    // Turns the end of the task into a text that can be compared, and waits at most 20 seconds for
    // it. get() uses up the future, so call this once for each task. Exceptions other than
    // TaskFailure pass through and fail the test.
    static std::string failure_of(std::future<void>& done) {
        if (done.wait_for(20s) != std::future_status::ready) return "still running";
        try {
            done.get();
            return "ended without error";
        } catch (const TaskFailure& e) {
            return e.what();
        }
    }
};

TEST_F(BackendTest, ServesOnItsPortAfterPreparingTheDatabase) {
    auto backend = start(config());
    ASSERT_EQ(backend.port.wait_for(20s), std::future_status::ready) << failure_of(backend.done);
    const auto port = backend.port.get();
    EXPECT_TRUE(test::wait_for_port(port, 5s));

    SQLite::Database db((tmp / "data/data.db").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM users WHERE username = 'guest'").getInt(), 1);
    EXPECT_EQ(db.execAndGet("SELECT password_hash FROM users").getString(), "!mi-hhbvshnv-ttnew-carexhl");
    // The AI state is only prepared: its folders are not created.
    EXPECT_FALSE(fs::exists(tmp / "data/ai_models"));
}

TEST_F(BackendTest, ATakenPortEndsTheTaskWithTheBindFailure) {
    auto first = start(config());
    ASSERT_EQ(first.port.wait_for(20s), std::future_status::ready) << failure_of(first.done);
    auto second = start(config(first.port.get()));
    // rfind with position 0 can match only at the start, so the result is 0 exactly when the
    // message begins with this text.
    EXPECT_EQ(failure_of(second.done).rfind("failed to bind backend port: ", 0), 0u);
    // The first one is unaffected.
    EXPECT_EQ(first.done.wait_for(0s), std::future_status::timeout);
}

TEST_F(BackendTest, ADatabaseThatCannotBeOpenedEndsTheTaskAtOnce) {
    auto cfg = config();
    fs::create_directories(cfg.db_path); // a folder where data.db belongs
    auto backend = start(cfg);
    EXPECT_EQ(failure_of(backend.done).rfind("failed to connect to database: ", 0), 0u);
}

TEST_F(BackendTest, AForeignDatabaseEndsTheTaskAtTheMigrations) {
    auto cfg = config();
    {
        // The table claims that version 15 is applied, with a one-byte checksum and no rows for
        // earlier versions. The inner block closes this connection before the back end opens the
        // file.
        SQLite::Database db(cfg.db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE schema_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL,"
                " installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL,"
                " checksum BLOB NOT NULL, execution_time BIGINT NOT NULL);"
                "INSERT INTO schema_migrations (version, description, success, checksum, execution_time)"
                " VALUES (15, 'future', 1, x'00', 1)");
    }
    auto backend = start(cfg);
    EXPECT_EQ(failure_of(backend.done).rfind("failed to run migrations: ", 0), 0u);
}

} // namespace
