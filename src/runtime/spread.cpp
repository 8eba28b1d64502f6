/*
 * Shares the indices below n among the caller and pool jobs through one atomic counter, so no
 * index runs twice. The caller works too, then waits only for jobs already inside calls and
 * rethrows the first failure.
 */
#include "runtime/spread.hpp"

#include "runtime/blocking_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace corvila::detail {

namespace {

// Shared with the pool's jobs, which may start only after the caller has returned.
struct Spread {
    std::size_t n;
    void (*call)(void*, std::size_t);
    void* fn;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t busy = 0; // pool threads inside calls
    std::exception_ptr failure;

    void take_all() {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) {
            try {
                call(fn, i);
            } catch (...) {
                std::lock_guard lock(mutex);
                // A failed call does not end the loop; the remaining indices still run.
                if (!failure) failure = std::current_exception();
            }
        }
    }
};

} // namespace

void spread(std::size_t n, void (*call)(void*, std::size_t), void* fn) {
    auto s = std::make_shared<Spread>(n, call, fn);
    // Starts at 1 because the caller takes part: n = 4 submits 3 jobs, n = 1 none.
    for (std::size_t i = 1; i < n; ++i) {
        BlockingPool::global().submit([s] {
            {
                std::lock_guard lock(s->mutex);
                // Tested under the mutex that guards busy: a job either counts itself before the
                // caller's wait can end, or leaves without touching fn, which may be gone by then.
                if (s->next.load() >= s->n) return; // the caller took every index
                ++s->busy;
            }
            s->take_all();
            std::lock_guard lock(s->mutex);
            if (--s->busy == 0) s->idle.notify_all();
        });
    }
    s->take_all();
    std::unique_lock lock(s->mutex);
    s->idle.wait(lock, [&] { return s->busy == 0; });
    if (s->failure) std::rethrow_exception(s->failure);
}

} // namespace corvila::detail

namespace corvila {

unsigned core_count() {
    // hardware_concurrency() may return 0 when the count is unknown.
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}

} // namespace corvila
