#pragma once
// The threads of one tree copy: the calling thread and at most `threads - 1` more, started
// only when tasks are handed out and joined before run returns. They are owned by the
// call, so none outlives it and the shared blocking pool is never taken for them.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvila::fs {

class ParallelTree {
public:
    // A task gets the index of the thread running it (0: the caller) for per-thread state.
    using Task = std::function<void(unsigned thread)>;

    explicit ParallelTree(unsigned threads);
    // Stops and joins what is still running.
    ~ParallelTree();
    ParallelTree(const ParallelTree&) = delete;
    ParallelTree& operator=(const ParallelTree&) = delete;

    // Runs `first` on the calling thread, then helps with the handed-out tasks until all
    // are done or one failed; joins the other threads and rethrows the first exception
    // a task threw. Once per object.
    void run(const Task& first);

    // Queues a task, starting a thread when no free one is there for it. Dropped once a
    // task failed.
    void hand_out(Task task);

    // Set once a task failed: the others stop at their next check, as on a cancel.
    const std::atomic<bool>& stopped() const { return stopped_; }

private:
    void attempt(const Task& task, unsigned thread);
    void serve(std::unique_lock<std::mutex>& lock, unsigned thread);
    void task_ended();
    void start_thread();
    void join();

    const unsigned max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Task> tasks_; // last in, first out: the walk stays deep, few folders stay open
    unsigned busy_ = 1;       // threads running a task; the caller's first one counts from the start
    std::exception_ptr error_;
    std::atomic<bool> stopped_{false};
    std::vector<std::thread> threads_;
};

} // namespace corvila::fs
