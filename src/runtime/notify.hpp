#pragma once
#include "runtime/wait_slot.hpp"

#include <algorithm>
#include <vector>

namespace corvila {

// A wake-up signal that keeps one permit when nobody waits: a signal given while the
// task is busy ends its next wait at once, and repeated signals collapse into one.
class Notify {
public:
    void notify_one() {
        std::lock_guard lock(mutex_);
        if (!waiters_.empty()) {
            detail::wake(waiters_.front());
            waiters_.erase(waiters_.begin());
        } else {
            permit_ = true;
        }
    }

    // True when a signal ended the wait, false when `timeout` passed first.
    awaitable<bool> wait_for(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(mutex_);
        if (permit_) {
            permit_ = false;
            co_return true;
        }
        auto waiter = std::make_shared<detail::Waiter>(co_await asio::this_coro::executor);
        waiters_.push_back(waiter);
        bool woken = co_await detail::suspend(waiter, lock, timeout);
        std::erase(waiters_, waiter);
        co_return woken;
    }

private:
    std::mutex mutex_;
    bool permit_ = false;
    std::vector<std::shared_ptr<detail::Waiter>> waiters_;
};

} // namespace corvila
