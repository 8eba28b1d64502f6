/*
 * One string under a mutex carries bytes from a blocking writer to a coroutine: push and finish
 * wake the reader through waiter_, while next and leave wake the writer through room_.
 */
#include "peer/content_pipe.hpp"

#include <stdexcept>

namespace corvila::peer {

bool ContentPipe::push(std::string_view bytes) {
    std::unique_lock lock(mutex_);
    // The limit is tested before the append, so one large piece may take the pipe past it.
    room_.wait(lock, [this] { return gone_ || queued_.size() < LIMIT_BYTES; });
    if (gone_) return false;
    queued_.append(bytes);
    if (waiter_) detail::wake(waiter_);
    return true;
}

void ContentPipe::finish(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    finished_ = true;
    error_ = std::move(error);
    if (waiter_) detail::wake(waiter_);
}

bool ContentPipe::reader_gone() {
    std::lock_guard lock(mutex_);
    return gone_;
}

awaitable<std::optional<std::string>> ContentPipe::next() {
    std::unique_lock lock(mutex_);
    while (queued_.empty() && !finished_) {
        waiter_ = std::make_shared<detail::Waiter>(co_await asio::this_coro::executor);
        co_await detail::suspend(waiter_, lock, std::chrono::hours(24));
        waiter_.reset();
    }
    // Bytes still queued go out before the end or the error is told.
    if (!queued_.empty()) {
        std::string piece;
        piece.swap(queued_);
        room_.notify_all();
        co_return piece;
    }
    if (error_) throw std::runtime_error(*error_);
    co_return std::nullopt;
}

void ContentPipe::leave() {
    std::lock_guard lock(mutex_);
    gone_ = true;
    waiter_.reset();
    room_.notify_all();
}

} // namespace corvila::peer
