#pragma once
// The one blocking task of a file route: its file-system work runs on the blocking pool
// and the request waits for it.
#include "error/app_error.hpp"
#include "runtime/co_blocking.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

namespace corvila::fs {

// Numbers tasks for their failure texts; process-wide.
std::uint64_t next_task_id();
// Internal "task N panicked" or "task N panicked with message \"…\"".
AppError task_panicked(std::uint64_t id, const char* message);
// Internal "task N was cancelled".
AppError task_cancelled(std::uint64_t id);

// True for the exceptions that already are an answer (reader rejections, database
// errors), which the route boundary turns into their own answers.
bool is_answer(const std::exception_ptr& error);

// Runs `fn` as one task on the blocking pool. What it throws as an answer (AppError, a
// reader's Rejection, a database error) passes through; anything else is the task
// failing: 500 with the task's failure text.
template <typename Fn, typename R = std::invoke_result_t<Fn&>> awaitable<R> run_blocking(Fn fn) {
    const std::uint64_t id = next_task_id();
    auto task = [&fn, id]() -> R {
        try {
            return fn();
        } catch (const AppError&) {
            throw;
        } catch (const std::exception& e) {
            if (is_answer(std::current_exception())) throw;
            throw task_panicked(id, e.what());
        } catch (...) {
            throw task_panicked(id, nullptr);
        }
    };
    co_return co_await co_blocking(std::move(task));
}

} // namespace corvila::fs
