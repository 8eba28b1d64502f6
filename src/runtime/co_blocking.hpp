#pragma once
#include "runtime/asio.hpp"
#include "runtime/blocking_pool.hpp"

#include <exception>
#include <optional>
#include <type_traits>

namespace corvila {

// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own
// executor; an exception thrown by `fn` is rethrown there.
template <typename Fn, typename R = std::invoke_result_t<Fn&>>
awaitable<R> co_blocking(Fn fn) {
    auto executor = co_await asio::this_coro::executor;
    if constexpr (std::is_void_v<R>) {
        co_await asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr)>(
            [executor, &fn](auto handler) mutable {
                BlockingPool::global().submit(
                    [executor, fn = std::move(fn), handler = std::move(handler)]() mutable {
                        std::exception_ptr error;
                        try {
                            fn();
                        } catch (...) {
                            error = std::current_exception();
                        }
                        asio::post(executor, [handler = std::move(handler), error]() mutable {
                            std::move(handler)(error);
                        });
                    });
            },
            use_awaitable);
    } else {
        auto result = co_await asio::async_initiate<decltype(use_awaitable),
                                                    void(std::exception_ptr, std::optional<R>)>(
            [executor, &fn](auto handler) mutable {
                BlockingPool::global().submit(
                    [executor, fn = std::move(fn), handler = std::move(handler)]() mutable {
                        std::exception_ptr error;
                        std::optional<R> value;
                        try {
                            value.emplace(fn());
                        } catch (...) {
                            error = std::current_exception();
                        }
                        asio::post(executor, [handler = std::move(handler), error,
                                              value = std::move(value)]() mutable {
                            std::move(handler)(error, std::move(value));
                        });
                    });
            },
            use_awaitable);
        co_return std::move(*result);
    }
}

} // namespace corvila
