#pragma once
#include "runtime/asio.hpp"

#include <chrono>
#include <memory>
#include <mutex>

namespace corvila::detail {

// One suspended waiter: a timer that either runs out or is cancelled by a wake-up.
// Held by shared pointer, so a wake-up posted to the waiter's executor stays valid
// after the waiter has given up.
struct Waiter {
    explicit Waiter(asio::any_io_executor ex) : timer(std::move(ex)) {}
    asio::steady_timer timer;
    bool woken = false; // guarded by the owner's mutex; tells a wake-up from a time-out
};

// Call with the owner's mutex held. The cancel runs on the timer's own executor,
// which is the only place the timer may be touched from.
inline void wake(const std::shared_ptr<Waiter>& waiter) {
    waiter->woken = true;
    asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
}

// Suspends until `waiter` is woken or `timeout` passes; true when woken. `lock` is held
// on entry and on return and released while suspended, so no lock spans the suspension.
inline awaitable<bool> suspend(const std::shared_ptr<Waiter>& waiter, std::unique_lock<std::mutex>& lock,
                               std::chrono::steady_clock::duration timeout) {
    waiter->timer.expires_after(timeout);
    lock.unlock();
    boost::system::error_code ignored;
    co_await waiter->timer.async_wait(asio::redirect_error(use_awaitable, ignored));
    lock.lock();
    co_return waiter->woken;
}

} // namespace corvila::detail
