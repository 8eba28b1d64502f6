#pragma once
// The bytes of one transfer handed from the blocking thread that receives them to the
// coroutine that sends them on, a few pieces at a time: a full pipe holds the transfer
// back, and a reader that leaves stops it.
#include "runtime/asio.hpp"
#include "runtime/wait_slot.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvila::peer {

class ContentPipe {
public:
    // What may wait in the pipe before the transfer is held back.
    static constexpr std::size_t LIMIT_BYTES = 256 * 1024;

    // --- the transfer's side (blocking) ---

    // Queues `bytes`, waiting while the pipe is full; false once the reader has gone.
    bool push(std::string_view bytes);
    // The end of the bytes: `error` for a transfer that broke off.
    void finish(std::optional<std::string> error = std::nullopt);
    bool reader_gone();

    // --- the reader's side (on its executor) ---

    // Everything queued so far, as one piece; none at a clean end. Throws std::runtime_error with the transfer's
    // text when it broke off.
    awaitable<std::optional<std::string>> next();
    // The reader leaves: the transfer is told to stop.
    void leave();

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::string queued_;
    bool finished_ = false;
    std::optional<std::string> error_;
    bool gone_ = false;
    std::shared_ptr<detail::Waiter> waiter_;
};

} // namespace corvila::peer
