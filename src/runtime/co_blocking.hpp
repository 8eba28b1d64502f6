#pragma once
#include "runtime/asio.hpp"
#include "runtime/blocking_jobs.hpp"
#include "runtime/blocking_pool.hpp"

#include <exception>
#include <optional>
#include <type_traits>

namespace corvila {

// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own
// executor; an exception thrown by `fn` is rethrown there. The job holds work on the
// caller's io_context until its post is done, so run() cannot return while a pool thread
// is still inside the post, and it is counted in the context's BlockingJobs, so the
// context is not destroyed before the job is through (a stopped context returns from
// run() whatever work is held).
//
// g++ 12 destroys by-value captures of a lambda written inside a co_await expression
// twice. Capture by reference (the awaiting frame outlives the job), or name the lambda
// first and pass it with std::move.
template <typename Fn, typename R = std::invoke_result_t<Fn&>>
awaitable<R> co_blocking(Fn fn) {
    auto executor = co_await asio::this_coro::executor;
    auto& jobs = asio::use_service<BlockingJobs>(asio::query(executor, asio::execution::context));
    if constexpr (std::is_void_v<R>) {
        co_await asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr)>(
            [executor, &fn, &jobs](auto handler) mutable {
                jobs.begin();
                BlockingPool::global().submit(
                    [work = asio::make_work_guard(executor), fn = std::move(fn), handler = std::move(handler),
                     &jobs]() mutable {
                        std::exception_ptr error;
                        try {
                            fn();
                        } catch (...) {
                            error = std::current_exception();
                        }
                        asio::post(work.get_executor(), [handler = std::move(handler), error]() mutable {
                            std::move(handler)(error);
                        });
                        work.reset();
                        jobs.end();
                    });
            },
            use_awaitable);
    } else {
        auto result = co_await asio::async_initiate<decltype(use_awaitable),
                                                    void(std::exception_ptr, std::optional<R>)>(
            [executor, &fn, &jobs](auto handler) mutable {
                jobs.begin();
                BlockingPool::global().submit(
                    [work = asio::make_work_guard(executor), fn = std::move(fn), handler = std::move(handler),
                     &jobs]() mutable {
                        std::exception_ptr error;
                        std::optional<R> value;
                        try {
                            value.emplace(fn());
                        } catch (...) {
                            error = std::current_exception();
                        }
                        asio::post(work.get_executor(), [handler = std::move(handler), error,
                                                         value = std::move(value)]() mutable {
                            std::move(handler)(error, std::move(value));
                        });
                        work.reset();
                        jobs.end();
                    });
            },
            use_awaitable);
        co_return std::move(*result);
    }
}

} // namespace corvila
