#pragma once
#include "runtime/oneshot.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace corvila {

// Runs `second` beside `first` on this coroutine's executor and gives both results once
// both have ended. An exception of either is thrown only after both have ended, so
// neither still runs on what the caller's frame holds. `B` must be default-constructible
// (a failed task hands one to its completion).
template <typename A, typename B> awaitable<std::pair<A, B>> both(awaitable<A> first, awaitable<B> second) {
    using Outcome = std::variant<B, std::exception_ptr>;
    auto [sender, receiver] = make_oneshot<Outcome>();
    auto done = [sender = std::move(sender)](std::exception_ptr error, B value) mutable {
        if (error)
            sender.send(Outcome(std::in_place_index<1>, std::move(error)));
        else
            sender.send(Outcome(std::in_place_index<0>, std::move(value)));
    };
    asio::co_spawn(co_await asio::this_coro::executor, std::move(second), std::move(done));

    std::optional<A> a;
    std::exception_ptr error;
    try {
        a.emplace(co_await std::move(first));
    } catch (...) {
        error = std::current_exception();
    }
    auto received = co_await receiver.receive_for(std::chrono::steady_clock::duration::max());
    if (error) std::rethrow_exception(error);
    // Only a runtime that stops drops a task without completing it.
    if (received.index() != 0) throw std::runtime_error("a task ended without its result");
    Outcome& outcome = std::get<0>(received);
    if (outcome.index() == 1) std::rethrow_exception(std::get<1>(outcome));
    co_return std::pair<A, B>(std::move(*a), std::move(std::get<0>(outcome)));
}

} // namespace corvila
