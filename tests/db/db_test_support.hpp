#pragma once
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace corvila::test {

// An io_context on a thread of its own, so a test can block while coroutines run.
class IoThread {
public:
    IoThread() : thread_([this] { io_.run(); }) {}
    ~IoThread() {
        work_.reset();
        thread_.join();
    }
    asio::io_context& io() { return io_; }

    template <typename T> T run(awaitable<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future).get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::thread thread_;
};

// A data.db in a fresh folder with its pool; migrated unless a test says otherwise.
class DbTest : public testing::Test {
protected:
    void open(db::PoolOptions options = {}) { pool = io.run(db::open_database(path, options)); }
    void migrate() { io.run(db::run_migrations(*pool)); }
    void migrate(std::span<const db::Migration> migrations) { io.run(db::run_migrations(*pool, migrations)); }

    template <typename Fn> auto with(Fn fn) { return io.run(pool->with(std::move(fn))); }

    TempDir dir;
    std::filesystem::path path = dir / "data.db";
    IoThread io;
    std::shared_ptr<db::Pool> pool;
};

class MigratedDb : public DbTest {
protected:
    void SetUp() override {
        open();
        migrate();
    }
};

} // namespace corvila::test
