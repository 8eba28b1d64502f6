#pragma once
#include "runtime/asio.hpp"

#include <string>
#include <thread>
#include <vector>

namespace corvila {

// One io_context served by a few threads. Blocking work goes to BlockingPool, never here.
class Runtime {
public:
    explicit Runtime(unsigned threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }

    // The desktop process's runtime, started on first use and never stopped.
    static Runtime& global();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// Starts `task` on its own; nobody awaits it. An exception that escapes it is written
// to standard error as "{name}: {what}" and ends that task only.
void spawn_detached(asio::any_io_executor executor, awaitable<void> task, std::string name);

} // namespace corvila
