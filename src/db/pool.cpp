/*
 * Lends database connections to coroutines. A call to with takes a lease from acquire, which
 * yields a kept connection, a bare slot or a place in the queue; make_ready then checks or opens
 * the connection on a blocking thread, and the lease's end gives it back through release or
 * free_slot. The count, idle list, queue and retired list are shared with the reaper thread under
 * mutex_, while opening and closing connections stay outside that lock.
 */
#include "db/pool.hpp"

#include "log/log.hpp"

#include <algorithm>

namespace corvila::db {

namespace {
const log::Target LOG{"qx_corvila_lib::db"};
using Clock = std::chrono::steady_clock;
} // namespace

awaitable<std::shared_ptr<Pool>> Pool::open(std::filesystem::path path, PoolOptions options) {
    auto first = co_await co_blocking([&] { return std::make_unique<Connection>(path); });
    co_return std::shared_ptr<Pool>(new Pool(std::move(path), options, std::move(first)));
}

Pool::Pool(std::filesystem::path path, PoolOptions options, std::unique_ptr<Connection> first)
    : path_(std::move(path)), options_(options) {
    size_ = 1;
    idle_.push_back({std::move(first), Clock::now()});
    // Started last, because reap_loop reads the idle list at once.
    reaper_ = std::thread([this] { reap_loop(); });
}

Pool::~Pool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    reaper_wake_.notify_one();
    // Joined before the members are destroyed, as the thread uses them until it sees stopping_.
    reaper_.join();
}

std::size_t Pool::size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

std::size_t Pool::idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

Pool::Lease::~Lease() {
    // acquire destroys a moved-from lease while still holding mutex_; going on here would lock it
    // a second time.
    if (!pool) return;
    if (connection) {
        pool->release(std::move(connection));
    } else {
        std::unique_lock lock(pool->mutex_);
        pool->free_slot(lock);
    }
}

Pool::Settle::~Settle() {
    if (!c.in_transaction()) return;
    // This may run while fn's exception unwinds, so nothing may escape.
    try {
        c.execute("ROLLBACK");
    } catch (...) {}
}

awaitable<Pool::Lease> Pool::acquire() {
    auto executor = co_await asio::this_coro::executor;
    std::unique_lock lock(mutex_);
    // Newcomers never pass waiters: while anyone waits there is nothing idle to take.
    if (waiters_.empty() && !idle_.empty()) {
        // Taking the most recently used one lets the others reach their idle time-out when load
        // drops.
        Lease lease(this, std::move(idle_.back().connection));
        idle_.pop_back();
        co_return lease;
    }
    if (waiters_.empty() && size_ < options_.max_connections) {
        // Counted before it is opened, so concurrent callers cannot overshoot the maximum.
        ++size_;
        co_return Lease(this, nullptr);
    }
    auto waiter = std::make_shared<Waiter>(executor);
    waiters_.push_back(waiter);
    if (!co_await corvila::detail::suspend(waiter, lock, options_.acquire_timeout)) {
        std::erase(waiters_, waiter);
        throw Error::pool_timed_out();
    }
    co_return Lease(this, std::move(waiter->connection));
}

void Pool::make_ready(Lease& lease, Clock::time_point asked) const {
    std::unique_ptr<Connection>& c = lease.connection;
    if (c && (expired(*c, Clock::now()) || !c->ping())) c.reset();
    // If opening throws, the lease holds no connection and its destructor frees the slot.
    if (!c) c = std::make_unique<Connection>(path_, Connection::Existing{});
    if (auto waited = Clock::now() - asked; waited > options_.slow_acquire)
        LOG.warn("acquiring a database connection took {} ms, more than {} ms",
                 std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(),
                 std::chrono::duration_cast<std::chrono::milliseconds>(options_.slow_acquire).count());
}

bool Pool::expired(const Connection& c, Clock::time_point now) const {
    return now - c.created_at() >= options_.max_lifetime;
}

void Pool::release(std::unique_ptr<Connection> c) noexcept {
    std::unique_lock lock(mutex_);
    if (expired(*c, Clock::now())) {
        retired_.push_back(std::move(c));
        free_slot(lock);
        reaper_wake_.notify_one();
    } else if (!waiters_.empty()) {
        auto waiter = std::move(waiters_.front());
        waiters_.pop_front();
        waiter->connection = std::move(c);
        corvila::detail::wake(waiter);
    } else {
        idle_.push_back({std::move(c), Clock::now()});
        reaper_wake_.notify_one();
    }
}

// A connection slot became free: the first waiter may open a connection in it.
void Pool::free_slot(std::unique_lock<std::mutex>&) noexcept {
    if (waiters_.empty()) {
        --size_;
        return;
    }
    // size_ stays as it is: the slot passes to the waiter, whose null connection makes make_ready
    // open one.
    auto waiter = std::move(waiters_.front());
    waiters_.pop_front();
    corvila::detail::wake(waiter);
}

// Closes idle connections past their idle time-out or lifetime, and retired ones. Runs
// on its own thread, so closing never happens on an io thread.
void Pool::reap_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        std::vector<std::unique_ptr<Connection>> doomed = std::move(retired_);
        retired_.clear();
        auto next = Clock::time_point::max();
        std::erase_if(idle_, [&](Idle& idle) {
            // With the default options, a connection created at 0 s and released at 1500 s is due
            // at min(2100, 1800) = 1800 s.
            auto due =
                std::min(idle.since + options_.idle_timeout, idle.connection->created_at() + options_.max_lifetime);
            if (due > now) {
                next = std::min(next, due);
                return false;
            }
            doomed.push_back(std::move(idle.connection));
            --size_; // nobody waits while a connection is idle
            return true;
        });
        if (!doomed.empty()) {
            // Closing happens unlocked so that callers are not held up. The loop then starts over,
            // since stopping_ or the lists may have changed meanwhile and a notification gone
            // unheard.
            lock.unlock();
            doomed.clear();
            lock.lock();
            continue;
        }
        if (next == Clock::time_point::max())
            reaper_wake_.wait(lock);
        else
            reaper_wake_.wait_until(lock, next);
    }
}

} // namespace corvila::db
