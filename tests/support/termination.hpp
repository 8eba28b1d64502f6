#pragma once
// For helper processes that run until they are told to stop: SIGTERM or SIGINT ends
// them by returning from main, so that what they made (their temporary folders) is
// removed on the way out instead of left behind.
#include <pthread.h>
#include <signal.h>

namespace corvila::test {

class Termination {
public:
    // Before any thread starts: the signals are blocked in every thread, for wait().
    Termination() {
        ::sigemptyset(&signals_);
        ::sigaddset(&signals_, SIGTERM);
        ::sigaddset(&signals_, SIGINT);
        ::pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }

    // Until one of the signals arrives.
    void wait() const {
        int signal = 0;
        ::sigwait(&signals_, &signal);
    }

private:
    sigset_t signals_;
};

} // namespace corvila::test
