/*
 * Runs the connection pool against real SQLite databases to pin how it grows, queues, times out,
 * logs, hands over and closes connections. A test calls open() first, as start() goes through the
 * pool that is there at that moment. Where a test needs a connection to stay taken, it gives
 * start() a function that blocks on a promise's future, acts while that one is held, then sets the
 * promise and collects the futures. with() is the plain way in, giving back the function's result
 * or throwing its error.
 */
#include "db_test_support.hpp"
#include "log/capture.hpp"

#include <sqlite3.h>

#include <array>
#include <future>
#include <latch>
#include <mutex>

using namespace corvila;
using namespace std::chrono_literals;
using db::Connection;

namespace {

class PoolTest : public test::DbTest {
protected:
    // Starts fn on a pooled connection without waiting for it.
    template <typename Fn> std::future<std::invoke_result_t<Fn&, Connection&>> start(Fn fn) {
        // use_future carries the result or the exception of fn to whoever calls get(). Such a
        // future does not block when destroyed, unlike one from std::async, so a test must collect
        // it before the locals that fn refers to go out of scope.
        return asio::co_spawn(io.io(), pool->with(std::move(fn)), asio::use_future);
    }

    // Waits until `done` holds, for at most two seconds.
    template <typename Pred> static bool eventually(Pred done) {
        // The sleep sits in the loop's step, so the first check comes without delay and the later
        // ones about 5 ms apart.
        for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(5ms))
            if (done()) return true;
        // One last look, for a condition that came true during the final sleep.
        return done();
    }
};

} // namespace

TEST_F(PoolTest, OpensOneConnectionAtOnceAndTheRestOnDemand) {
    open();
    EXPECT_EQ(pool->size(), 1u);
    EXPECT_EQ(pool->idle(), 1u);
    EXPECT_EQ(with([](Connection& c) { return c.query_one("SELECT 40 + 2").get<int>(0); }), 42);
    // The query ran on the connection that was already there, so the pool had no need to grow.
    EXPECT_EQ(pool->size(), 1u);
}

TEST_F(PoolTest, WaitersBeyondTheMaximumAreServedInTheOrderTheyAsked) {
    open();
    std::array<std::promise<void>, 5> gates;
    // Counted down from inside the five functions, so once wait() returns all five connections are
    // really taken and the sizes below are not a matter of timing.
    std::latch held(5);
    std::vector<std::future<void>> holders;
    for (auto& gate : gates)
        holders.push_back(start([&held, release = gate.get_future().share()](Connection&) {
            held.count_down();
            release.wait();
        }));
    held.wait();
    EXPECT_EQ(pool->size(), 5u);
    EXPECT_EQ(pool->idle(), 0u);

    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::future<void>> waiters;
    // i is captured by value, since the function may run after the loop has moved on.
    for (int i = 0; i < 8; ++i)
        waiters.push_back(start([&, i](Connection&) {
            std::lock_guard lock(mutex);
            order.push_back(i);
        }));
    gates[0].set_value(); // one connection comes free and passes from waiter to waiter
    for (auto& w : waiters)
        w.get();
    // Gates 1 to 4 are still shut, so a single connection serves the eight. With two free, two
    // waiters could run side by side and swap places in the list.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(pool->size(), 5u);

    // Starts at 1 because gate 0 is already set, and setting a promise twice throws.
    for (std::size_t i = 1; i < gates.size(); ++i)
        gates[i].set_value();
    for (auto& h : holders)
        h.get();
}

TEST_F(PoolTest, AWaitPastTheDeadlineFailsWithTheTimeOutTextAndLeavesThePoolWorking) {
    open({.max_connections = 1, .acquire_timeout = 50ms});
    std::promise<void> gate;
    auto holder = start([release = gate.get_future().share()](Connection&) { release.wait(); });

    const auto begin = std::chrono::steady_clock::now();
    try {
        with([](Connection&) {});
        ADD_FAILURE() << "acquired a connection that was taken";
    } catch (const db::Error& e) {
        EXPECT_EQ(e.kind(), db::Error::Kind::PoolTimedOut);
        EXPECT_STREQ(e.what(), "pool timed out while waiting for an open connection");
    }
    // Just a lower bound: the wait may run longer on a busy machine, but must not give up early.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);

    gate.set_value();
    holder.get();
    // The request that timed out must not keep a claim on the one connection once the holder has
    // returned it.
    EXPECT_NO_THROW(with([](Connection&) {}));
}

TEST_F(PoolTest, SlowAcquisitionIsLoggedAtWarn) {
    auto logs = log::capture_logs("qx_corvila_lib::db=warn");
    open({.max_connections = 1, .slow_acquire = 20ms});
    std::promise<void> gate;
    auto holder = start([release = gate.get_future().share()](Connection&) { release.wait(); });
    auto waiter = start([](Connection&) {});
    // Three times the 20 ms threshold, so the waiter is clearly slow, while the holder got its
    // connection without waiting. That is why one record is expected and not two.
    std::this_thread::sleep_for(60ms);
    gate.set_value();
    holder.get();
    waiter.get();
    auto records = logs->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::warn);
    EXPECT_EQ(records[0].target, "qx_corvila_lib::db");
}

TEST_F(PoolTest, ATransactionLeftOpenIsRolledBackBeforeTheNextUser) {
    open({.max_connections = 1});
    with([](Connection& c) {
        // Created before BEGIN, so the table is committed by itself and outlives the rollback.
        // Inside the transaction it would vanish and the later SELECT would fail.
        c.execute("CREATE TABLE t (v INTEGER)");
        c.execute("BEGIN");
        c.execute("INSERT INTO t VALUES (1)");
    });
    // A connection sees its own uncommitted rows, so zero rows here means the insert was undone
    // and not merely hidden.
    auto [open_tx, rows] = with([](Connection& c) {
        return std::pair{c.in_transaction(), c.query("SELECT v FROM t").size()};
    });
    EXPECT_FALSE(open_tx);
    EXPECT_EQ(rows, 0u);
}

TEST_F(PoolTest, AConnectionThatFailsItsCheckIsReplaced) {
    open({.max_connections = 1});
    // The progress handler returns nonzero, which makes SQLite abort the running statement. The
    // creation time is brought out as the mark to tell this connection from its successor.
    auto broken = with([](Connection& c) {
        // From now on every statement on it is interrupted.
        sqlite3_progress_handler(
            c.handle(), 1, [](void*) { return 1; }, nullptr);
        return c.created_at();
    });
    auto [created, answer] = with([](Connection& c) {
        return std::pair{c.created_at(), c.query_one("SELECT 7").get<int>(0)};
    });
    // A later creation time shows a new connection, not the old one with its handler taken off.
    EXPECT_GT(created, broken);
    EXPECT_EQ(answer, 7);
}

// A database removed under a running pool is not made again, empty, by the next
// connection it opens.
TEST_F(PoolTest, ANewConnectionFailsOnceTheFileIsGone) {
    // Room for two: with the first one held, the call below can be served by no idle connection
    // and has to open another.
    open({.max_connections = 2});
    std::promise<void> taken, release;
    auto held = start([&, gate = release.get_future()](Connection&) {
        taken.set_value();
        gate.wait();
    });
    taken.get_future().wait();
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path.string() + suffix);
    // SELECT 1 needs no table and would succeed on a fresh empty database, so the error has to
    // come from the missing file.
    EXPECT_THROW(with([](Connection& c) { return c.query_one("SELECT 1").get<int>(0); }), db::Error);
    release.set_value();
    held.get();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PoolTest, IdleAndAgedConnectionsAreClosed) {
    // One limit is short and the other an hour in either case, so the closing can be put down to
    // the short one.
    struct Case {
        std::chrono::milliseconds idle, lifetime;
    } cases[] = {{30ms, 1h}, {1h, 30ms}};
    for (auto [idle, lifetime] : cases) {
        open({.idle_timeout = idle, .max_lifetime = lifetime});
        // Nothing uses the pool meanwhile, so it has to close the connection by itself, down to
        // none.
        EXPECT_TRUE(eventually([&] { return pool->size() == 0; })) << idle.count() << " " << lifetime.count();
        EXPECT_NO_THROW(with([](Connection& c) { c.execute("SELECT 1"); }));
        pool.reset();
    }
}
