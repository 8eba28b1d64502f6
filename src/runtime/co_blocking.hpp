#pragma once
#include "runtime/asio.hpp"
#include "runtime/blocking_jobs.hpp"
#include "runtime/blocking_pool.hpp"

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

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
template <typename Fn, typename R = std::invoke_result_t<Fn&>> awaitable<R> co_blocking(Fn fn) {
    auto executor = co_await asio::this_coro::executor;
    auto& jobs = asio::use_service<BlockingJobs>(asio::query(executor, asio::execution::context));
    // The result waits in this frame, which outlives the job.
    std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>> result;
    auto run = [&fn, &result] {
        if constexpr (std::is_void_v<R>)
            fn();
        else
            result.emplace(fn());
    };
    co_await asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr)>(
        [executor, &run, &jobs](auto handler) mutable {
            jobs.begin();
            BlockingPool::global().submit(
                [work = asio::make_work_guard(executor), &run, handler = std::move(handler), &jobs]() mutable {
                    std::exception_ptr error;
                    try {
                        run();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    asio::post(work.get_executor(),
                               [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
                    work.reset();
                    jobs.end();
                });
        },
        use_awaitable);
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

} // namespace corvila
