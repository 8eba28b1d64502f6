#pragma once
#include "db/connection.hpp"
#include "runtime/co_blocking.hpp"
#include "runtime/wait_slot.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvila::db {

struct PoolOptions {
    std::size_t max_connections = 5;
    // Longer than this waiting for a connection fails with Error::Kind::PoolTimedOut.
    std::chrono::steady_clock::duration acquire_timeout = std::chrono::seconds(30);
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(600);
    std::chrono::steady_clock::duration max_lifetime = std::chrono::seconds(1800);
    // An acquisition slower than this is logged at WARN.
    std::chrono::steady_clock::duration slow_acquire = std::chrono::seconds(2);
};

// The connections every subsystem shares. Connections open on demand up to the maximum;
// waiting callers are served in the order they asked; a connection is checked with
// `SELECT 1` before it is handed out. Idle and aged connections are closed by a thread
// of the pool's own, never by an io thread.
class Pool : public std::enable_shared_from_this<Pool> {
public:
    // Opens the first connection at once, so a database that cannot be opened fails here.
    static awaitable<std::shared_ptr<Pool>> open(std::filesystem::path path, PoolOptions options = {});
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Runs fn(Connection&) on the blocking pool with a connection of its own, which goes
    // back to the pool afterwards; fn's result or exception is the caller's.
    //
    //   auto user = co_await pool->with([&](db::Connection& c) {
    //       return c.query_optional("SELECT id FROM users WHERE username = $1", name);
    //   });
    //
    // Capture by reference, or build the callable before the co_await statement: g++ 12
    // destroys the by-value captures of a lambda written inside a co_await expression twice.
    template <typename Fn> awaitable<std::invoke_result_t<Fn&, Connection&>> with(Fn fn) {
        auto keep_alive = shared_from_this();
        const auto asked = std::chrono::steady_clock::now();
        Lease lease = co_await acquire();
        // One hand-off to the blocking pool for the check (or the opening) and the call:
        // each costs two thread switches, more than a small statement.
        co_return co_await co_blocking([this, &fn, &lease, asked] {
            make_ready(lease, asked);
            Settle settle{*lease.connection};
            return fn(*lease.connection);
        });
    }

    // Open connections, and how many of them are unused.
    std::size_t size() const;
    std::size_t idle() const;
    const PoolOptions& options() const { return options_; }

private:
    struct Idle {
        std::unique_ptr<Connection> connection;
        std::chrono::steady_clock::time_point since;
    };
    // A waiting caller; a wake-up hands it a connection, or, when `connection` stays
    // null, a free slot to open one in.
    struct Waiter : corvila::detail::Waiter {
        using corvila::detail::Waiter::Waiter;
        std::unique_ptr<Connection> connection;
    };
    // A connection slot out of the pool, with its connection unless one is still to be
    // opened in it; the connection goes back, or the slot is freed, when the lease ends.
    struct Lease {
        Lease(Pool* pool, std::unique_ptr<Connection> c) : pool(pool), connection(std::move(c)) {}
        Lease(Lease&& other) noexcept
            : pool(std::exchange(other.pool, nullptr)), connection(std::move(other.connection)) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        Pool* pool; // null once moved from
        std::unique_ptr<Connection> connection;
    };
    // Rolls back what a callable left open, so the next user starts clean.
    struct Settle {
        Connection& c;
        ~Settle();
    };

    Pool(std::filesystem::path path, PoolOptions options, std::unique_ptr<Connection> first);

    // A kept connection or a free slot; nothing blocking.
    awaitable<Lease> acquire();
    // On the blocking pool: a kept connection that has aged or stopped answering is
    // replaced, an empty slot gets a new one; a slow acquisition is logged.
    void make_ready(Lease& lease, std::chrono::steady_clock::time_point asked) const;
    bool expired(const Connection& c, std::chrono::steady_clock::time_point now) const;
    void release(std::unique_ptr<Connection> c) noexcept;
    void free_slot(std::unique_lock<std::mutex>& lock) noexcept;
    void reap_loop();

    const std::filesystem::path path_;
    const PoolOptions options_;

    mutable std::mutex mutex_;
    std::size_t size_ = 0;   // connections open or being opened
    std::vector<Idle> idle_; // most recently used last
    std::deque<std::shared_ptr<Waiter>> waiters_;
    std::vector<std::unique_ptr<Connection>> retired_; // for the reaper to close
    bool stopping_ = false;
    std::condition_variable reaper_wake_;
    std::thread reaper_;
};

inline awaitable<std::shared_ptr<Pool>> open_database(std::filesystem::path path, PoolOptions options = {}) {
    return Pool::open(std::move(path), options);
}

} // namespace corvila::db
