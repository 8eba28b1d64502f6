#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace corvila {

// A move-only job: completion handlers that the pool carries cannot be copied.
class Job {
public:
    Job() = default;
    template <typename Fn> Job(Fn fn) : impl_(std::make_unique<Model<Fn>>(std::move(fn))) {}
    void operator()() { impl_->run(); }
    explicit operator bool() const { return impl_ != nullptr; }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void run() = 0;
    };
    template <typename Fn> struct Model final : Concept {
        explicit Model(Fn f) : fn(std::move(f)) {}
        void run() override { fn(); }
        Fn fn;
    };
    std::unique_ptr<Concept> impl_;
};

// Threads for blocking work (files, images, models, SQLite, libcurl). Elastic: a job
// that finds every thread busy gets a new one, and threads idle for `idle_retire`
// leave, so a long transfer never holds up a short request.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = 512,
                          std::chrono::milliseconds idle_retire = std::chrono::seconds(10));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(Job job);

    // The process-wide pool; it lives until the process ends.
    static BlockingPool& global();

private:
    void worker_loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<Job> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_retire_;
};

} // namespace corvila
