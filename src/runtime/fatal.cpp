/*
 * Reports failures on standard error, one line each through write_line, then ends the process or,
 * for a detached task, returns to the caller.
 */
#include "runtime/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace corvila {

namespace {
void write_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    // One write so concurrent reports do not interleave.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}
} // namespace

void fatal(std::string_view message, std::string_view error) {
    std::string line(message);
    line += ": ";
    line += error;
    write_line(line);
    // _exit skips the stdio flush, so buffered output would be lost without this.
    std::fflush(stdout);
    ::_exit(101);
}

void install_terminate_handler() {
    std::set_terminate([] {
        // Null when terminate was called with no exception in flight; the abort then comes without
        // a report.
        if (auto error = std::current_exception()) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                write_line(std::string("uncaught exception: ") + e.what());
            } catch (...) {
                write_line("uncaught exception");
            }
        }
        std::abort();
    });
}

void report_task_failure(std::string_view task, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TaskFailure& e) {
        // Caught ahead of its base std::exception: the text already carries its own message
        // prefix, so the task name is left out.
        write_line(e.what());
    } catch (const std::exception& e) {
        write_line(std::string(task) + ": " + e.what());
    } catch (...) {
        write_line(std::string(task) + ": unknown error");
    }
}

} // namespace corvila
