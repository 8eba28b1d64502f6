/*
 * Checks the coroutine and thread helpers of the runtime: signals, one-value channels, blocking
 * work moved off the caller, joined tasks, the growing pool, the parallel loop and the locked
 * value. Coroutines go through run, which hands their result or exception back to the test's
 * thread. Many checks are about timing: they use short sleeps to make work overlap and long
 * limits, so that broken code mostly fails a check after seconds instead of hanging the program.
 */
#include "runtime/both.hpp"
#include "runtime/co_blocking.hpp"
#include "runtime/guarded.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spread.hpp"
#include "support/run_async.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

using namespace corvila;
using namespace std::chrono_literals;

using corvila::test::run;

TEST(Notify, PermitGivenBeforeTheWaitEndsItAtOnceAndRepeatsCollapse) {
    Notify n;
    n.notify_one();
    n.notify_one();
    // The coroutine reaches n through the closure, which is a temporary. It lives until the whole
    // statement ends, and so until run has returned.
    auto timings = run([&]() -> awaitable<std::pair<bool, bool>> {
        bool first = co_await n.wait_for(5s);
        bool second = co_await n.wait_for(20ms); // the second signal was folded into the first
        co_return std::pair{first, second};
    }());
    EXPECT_TRUE(timings.first);
    EXPECT_FALSE(timings.second);
}

TEST(Notify, SignalFromAnotherThreadWakesAWaiter) {
    Notify n;
    std::thread signaller([&] {
        std::this_thread::sleep_for(30ms);
        n.notify_one();
    });
    auto start = std::chrono::steady_clock::now();
    bool woken = run(n.wait_for(10s));
    signaller.join();
    EXPECT_TRUE(woken);
    // The limit lies well under the 10 s of the wait, so a wait that missed the signal and ran out
    // cannot pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Notify, SignalsRacingTimeOutsNeverLoseAPermitOrHang) {
    Notify n;
    std::atomic<bool> stop{false};
    std::thread signaller([&] {
        while (!stop) {
            n.notify_one();
            std::this_thread::yield();
        }
    });
    int woken = run([&]() -> awaitable<int> {
        int count = 0;
        // The 1 ms waits make signals and time-outs fall close together. Each wait adds 1 if it
        // was signalled and 0 if it timed out; how many win depends on scheduling, so only one is
        // demanded.
        for (int i = 0; i < 500; ++i)
            count += co_await n.wait_for(1ms);
        co_return count;
    }());
    stop = true;
    signaller.join();
    EXPECT_GT(woken, 0);
}

TEST(Oneshot, DeliversValueClosingOrTimeOut) {
    {
        auto [tx, rx] = make_oneshot<bool>();
        std::thread t([tx = std::move(tx)]() mutable { tx.send(true); });
        auto got = run(rx.receive_for(5s));
        t.join();
        ASSERT_EQ(got.index(), 0u);
        EXPECT_TRUE(std::get<0>(got));
    }
    {
        auto [tx, rx] = make_oneshot<bool>();
        { auto dropped = std::move(tx); }
        // The sender was moved into the inner block and destroyed at its end. That must end the
        // wait as closed, which is a different result from a time-out.
        EXPECT_TRUE(std::holds_alternative<OneshotClosed>(run(rx.receive_for(5s))));
    }
    {
        auto [tx, rx] = make_oneshot<bool>();
        EXPECT_TRUE(std::holds_alternative<OneshotTimedOut>(run(rx.receive_for(10ms))));
        // A wait that timed out does not use up the channel: the first send afterwards is still
        // accepted.
        EXPECT_TRUE(tx.send(false));
        EXPECT_FALSE(tx.send(true)); // only once
    }
}

TEST(CoBlocking, RunsOffTheCallingThreadAndRethrowsThere) {
    auto caller = std::this_thread::get_id();
    auto worker = run(co_blocking([] { return std::this_thread::get_id(); }));
    EXPECT_NE(worker, caller);
    EXPECT_THROW(run(co_blocking([]() -> int { throw std::runtime_error("boom"); })), std::runtime_error);
    EXPECT_NO_THROW(run(co_blocking([] {})));
}

// Both tasks run at once (each waits for the other's start), and a failure of either is
// thrown only once the other has ended.
TEST(Both, RunsTheTasksAtOnceAndEndsOnlyWhenBothHave) {
    // Each job raises its own flag and then waits for the other's. Run one after the other, the
    // first would wait in vain for 5 s and throw, which fails the test instead of blocking it.
    auto waits_for = [](std::atomic<bool>& mine, std::atomic<bool>& other, int result) {
        return co_blocking([&mine, &other, result] {
            mine = true;
            const auto give_up = std::chrono::steady_clock::now() + 5s;
            while (!other && std::chrono::steady_clock::now() < give_up)
                std::this_thread::yield();
            if (!other) throw std::runtime_error("not at once");
            return result;
        });
    };
    std::atomic<bool> a{false}, b{false};
    const auto results = run(both(waits_for(a, b, 1), waits_for(b, a, 2)));
    EXPECT_EQ(results, std::pair(1, 2));

    // The failing task is tried in both positions, since waiting for the other must not depend on
    // which argument fails.
    for (const bool first_fails : {true, false}) {
        std::atomic<bool> other_ended{false};
        auto fails = co_blocking([]() -> int { throw std::runtime_error("boom"); });
        auto slow = co_blocking([&other_ended] {
            std::this_thread::sleep_for(50ms);
            other_ended = true;
            return 3;
        });
        if (first_fails)
            EXPECT_THROW(run(both(std::move(fails), std::move(slow))), std::runtime_error);
        else
            EXPECT_THROW(run(both(std::move(slow), std::move(fails))), std::runtime_error);
        // The failure comes at once and the other task takes 50 ms, so the flag is set only if the
        // exception was held back until then.
        EXPECT_TRUE(other_ended) << first_fails;
    }
}

TEST(BlockingPool, GrowsWhenEveryThreadIsBusy) {
    BlockingPool pool(64, 100ms);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> started{0};
    // The eight jobs stay blocked until release is set. Each holds its own copy of the shared
    // future, so they can all wait on the one promise.
    for (int i = 0; i < 8; ++i)
        pool.submit([&, released] {
            ++started;
            released.wait();
        });
    // A short job still runs while eight long ones hold their threads.
    std::promise<void> quick;
    pool.submit([&] { quick.set_value(); });
    // A pool that did not grow would leave the short job queued behind the blocked ones; the limit
    // turns that into a failed check.
    EXPECT_EQ(quick.get_future().wait_for(5s), std::future_status::ready);
    release.set_value();
}

TEST(Spread, CallsEachIndexOnceSideBySideAndRethrowsAfterAllEnded) {
    std::vector<std::atomic<int>> calls(64);
    std::atomic<int> inside{0}, most{0};
    spread_blocking(calls.size(), [&](std::size_t i) {
        most = std::max(most.load(), ++inside);
        // The pause keeps a call inside long enough for others to enter. Without it the calls
        // could be over too quickly to overlap, and most could stay at 1.
        std::this_thread::sleep_for(1ms);
        ++calls[i];
        --inside;
    });
    for (const auto& c : calls)
        EXPECT_EQ(c.load(), 1);
    EXPECT_GT(most.load(), 1);

    std::atomic<int> ended{0};
    EXPECT_THROW(spread_blocking(8,
                                 [&](std::size_t i) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(i));
                                     // Counted before the throw, so the failing call is included.
                                     // Index 0 throws without sleeping while index 7 sleeps 7 ms,
                                     // so a count of 8 shows that the rest ran to their end before
                                     // the exception came out.
                                     ++ended;
                                     if (i == 0) throw std::runtime_error("first");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 8);
}

TEST(Guarded, SerialisesPlainOperations) {
    Guarded<std::map<std::string, int>> map;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own key, but inserting and looking up touch the one map, so the
            // calls still need the lock.
            for (int i = 0; i < 1000; ++i)
                map.with([&](auto& m) { m[std::to_string(t)]++; });
        });
    for (auto& t : threads)
        t.join();
    // The size is read first because the lookup by "2" below would insert a missing key.
    EXPECT_EQ(map.with([](auto& m) { return m.size(); }), 4u);
    EXPECT_EQ(map.with([](auto& m) { return m["2"]; }), 1000);
}
