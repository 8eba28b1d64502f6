#include "fs/copy/parallel_tree.hpp"

#include <system_error>
#include <utility>

namespace corvila::fs {

ParallelTree::ParallelTree(unsigned threads) : max_threads_(threads > 0 ? threads : 1) {}

ParallelTree::~ParallelTree() {
    {
        std::lock_guard lock(mutex_);
        stopped_.store(true, std::memory_order_relaxed);
    }
    wake_.notify_all();
    join();
}

void ParallelTree::run(const Task& first) {
    attempt(first, 0);
    {
        std::unique_lock lock(mutex_);
        task_ended();
        serve(lock, 0);
    }
    join();
    // Their references (open folders among them) go before the call returns.
    tasks_.clear();
    if (error_) std::rethrow_exception(error_);
}

void ParallelTree::hand_out(Task task) {
    std::lock_guard lock(mutex_);
    if (stopped_.load(std::memory_order_relaxed)) return;
    tasks_.push_back(std::move(task));
    const std::size_t free = threads_.size() + 1 - busy_;
    if (tasks_.size() > free && threads_.size() + 1 < max_threads_) start_thread();
    wake_.notify_one();
}

void ParallelTree::attempt(const Task& task, unsigned thread) {
    try {
        task(thread);
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::current_exception();
            stopped_.store(true, std::memory_order_relaxed);
        }
        wake_.notify_all();
    }
}

// Takes tasks until none is queued or running, or one failed.
void ParallelTree::serve(std::unique_lock<std::mutex>& lock, unsigned thread) {
    for (;;) {
        wake_.wait(lock, [&] { return stopped_.load(std::memory_order_relaxed) || !tasks_.empty() || busy_ == 0; });
        if (stopped_.load(std::memory_order_relaxed) || tasks_.empty()) return;
        Task task = std::move(tasks_.back());
        tasks_.pop_back();
        ++busy_;
        lock.unlock();
        attempt(task, thread);
        task = nullptr;
        lock.lock();
        task_ended();
    }
}

// Called with the lock held. The last task to end with none queued lets the waiting
// threads go, whichever thread ran it: the caller's first task may end after all others.
void ParallelTree::task_ended() {
    if (--busy_ == 0 && tasks_.empty()) wake_.notify_all();
}

// Called with the lock held.
void ParallelTree::start_thread() {
    const auto index = static_cast<unsigned>(threads_.size() + 1);
    try {
        threads_.emplace_back([this, index] {
            std::unique_lock lock(mutex_);
            serve(lock, index);
        });
    } catch (const std::system_error&) {
        // No thread to spare: the running ones take the task.
    }
}

// Once no task can hand out more: the list of threads no longer changes.
void ParallelTree::join() {
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

} // namespace corvila::fs
