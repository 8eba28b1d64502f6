#pragma once
#include "runtime/asio.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace corvila {

// Counts the blocking-pool jobs that will still post back to one io_context. The context's
// destruction waits for them: a job finishing later would post into freed memory. Only
// test back ends are ever destroyed; the desktop's runtime lives until the process ends.
class BlockingJobs : public asio::execution_context::service {
public:
    using key_type = BlockingJobs;
    static inline asio::execution_context::id id;

    explicit BlockingJobs(asio::execution_context& context) : asio::execution_context::service(context) {}

    void begin() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void end() {
        std::lock_guard lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
    }

private:
    void shutdown() override {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

} // namespace corvila
