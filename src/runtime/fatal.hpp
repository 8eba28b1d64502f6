#pragma once
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvila {

// A panic: writes "{message}: {error}" to standard error and ends the process with 101.
[[noreturn]] void fatal(std::string_view message, std::string_view error);

// Routes std::terminate (an uncaught exception on a plain thread) through the same
// report; the process then aborts.
void install_terminate_handler();

// A fatal step of a detached task: the task ends with "{message}: {error}".
class TaskFailure : public std::runtime_error {
public:
    TaskFailure(std::string_view message, std::string_view error)
        : std::runtime_error(std::string(message) + ": " + std::string(error)) {}
};

// Writes why a detached task ended to standard error; the process goes on.
void report_task_failure(std::string_view task, std::exception_ptr error);

} // namespace corvila
