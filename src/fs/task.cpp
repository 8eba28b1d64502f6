/*
 * Numbers blocking tasks, words their failures, and tells exceptions that are already an answer
 * from those run_blocking reports as a panic.
 */
#include "fs/task.hpp"

#include "db/error.hpp"
#include "http/readers/rejection.hpp"
#include "util/debug_text.hpp"

#include <atomic>

namespace corvila::fs {

std::uint64_t next_task_id() {
    static std::atomic<std::uint64_t> counter{1};
    // Relaxed order is enough: the increment is atomic, so tasks get different numbers, and no
    // other data depends on it.
    return counter.fetch_add(1, std::memory_order_relaxed);
}

AppError task_panicked(std::uint64_t id, const char* message) {
    std::string text = "task " + std::to_string(id) + " panicked";
    if (message) text += " with message " + util::debug_quoted(message);
    return AppError::internal(std::move(text));
}

AppError task_cancelled(std::uint64_t id) {
    return AppError::internal("task " + std::to_string(id) + " was cancelled");
}

bool is_answer(const std::exception_ptr& error) {
    // An exception_ptr does not show its type, so it is rethrown for the handlers to sort.
    try {
        std::rethrow_exception(error);
    } catch (const http::Rejection&) {
        return true;
    } catch (const db::Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace corvila::fs
