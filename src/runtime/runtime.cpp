/*
 * Runs one io_context on a fixed set of threads and starts detached tasks on a given executor.
 */
#include "runtime/runtime.hpp"

#include "runtime/fatal.hpp"

#include <algorithm>

namespace corvila {

Runtime::Runtime(unsigned threads) : work_(asio::make_work_guard(io_)) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    work_.reset();
    // Without stop(), run() would go on until all outstanding work is done, and the joins below
    // would wait for it.
    io_.stop();
    for (auto& t : threads_)
        t.join();
}

// With 12 cores, 12 / 2 = 6 is clamped to 4; an unknown count of 0 gives 2.
Runtime& Runtime::global() {
    // Leaked on purpose: the process ends without a shutdown step, under live tasks.
    static auto* runtime = new Runtime(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u));
    return *runtime;
}

void spawn_detached(asio::any_io_executor executor, awaitable<void> task, std::string name) {
    asio::co_spawn(std::move(executor), std::move(task), [name = std::move(name)](std::exception_ptr error) {
        if (error) report_task_failure(name, error);
    });
}

} // namespace corvila
