#include "runtime/blocking_pool.hpp"

#include <thread>

namespace corvila {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_retire)
    : max_threads_(max_threads), idle_retire_(idle_retire) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    drained_.wait(lock, [&] { return threads_ == 0; });
}

BlockingPool& BlockingPool::global() {
    // Never destroyed: detached jobs may still run while the process exits.
    static auto* pool = new BlockingPool();
    return *pool;
}

void BlockingPool::submit(Job job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ > jobs_.size() - 1) {
        wake_.notify_one();
        return;
    }
    if (threads_ < max_threads_) {
        ++threads_;
        std::thread([this] { worker_loop(); }).detach();
    }
    // At the cap the job waits for the next free thread.
}

void BlockingPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = Job(); // release captured state outside the lock
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++idle_;
        bool woke = wake_.wait_for(lock, idle_retire_, [&] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (!woke) break;
    }
    --threads_;
    if (threads_ == 0) drained_.notify_all();
}

} // namespace corvila
