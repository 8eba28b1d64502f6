#pragma once
#include "runtime/wait_slot.hpp"

#include <optional>
#include <utility>
#include <variant>

namespace corvila {

namespace detail {
template <typename T> struct OneshotState {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false; // the sender went away without sending
    std::shared_ptr<Waiter> waiter;

    void finish_locked() {
        if (waiter) detail::wake(waiter);
    }
};
} // namespace detail

struct OneshotClosed {};
struct OneshotTimedOut {};

template <typename T> using OneshotResult = std::variant<T, OneshotClosed, OneshotTimedOut>;

// The sending half: sends at most one value; dropping it unsent closes the channel.
template <typename T> class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { close(); }

    // False when the value was already sent.
    bool send(T value) {
        auto state = std::move(state_); // sent: the destructor then has nothing to close
        if (!state) return false;
        std::lock_guard lock(state->mutex);
        state->value.emplace(std::move(value));
        state->finish_locked();
        return true;
    }

private:
    void close() {
        auto state = std::move(state_);
        if (!state) return;
        std::lock_guard lock(state->mutex);
        state->closed = true;
        state->finish_locked();
    }
    std::shared_ptr<detail::OneshotState<T>> state_;
};

// The receiving half: one receiver waits for the value, the closing or a time-out.
template <typename T> class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

    awaitable<OneshotResult<T>> receive_for(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(state_->mutex);
        if (!state_->value && !state_->closed) {
            state_->waiter = std::make_shared<detail::Waiter>(co_await asio::this_coro::executor);
            co_await detail::suspend(state_->waiter, lock, timeout);
            state_->waiter.reset();
        }
        if (state_->value) co_return OneshotResult<T>(std::in_place_index<0>, std::move(*state_->value));
        if (state_->closed) co_return OneshotClosed{};
        co_return OneshotTimedOut{};
    }

private:
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T> std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

} // namespace corvila
