/*
 * Keeps helper threads asleep between jobs. start() publishes a job under the mutex and wakes
 * them, and each helper runs it once. wait() returns when busy_ reaches zero, so the job's state
 * must live until then.
 */
#include "fs/browse/crew.hpp"

#include <system_error>

namespace corvila::fs::browse_detail {

Crew::Crew(unsigned threads) {
    // Without the test, 0 - 1 would wrap to a huge unsigned count.
    helpers_.reserve(threads > 1 ? threads - 1 : 0);
    for (unsigned i = 1; i < threads; ++i) {
        try {
            helpers_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break; // fewer threads: the work still gets done
        }
    }
}

Crew::~Crew() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& helper : helpers_)
        helper.join();
}

void Crew::start(void (*job)(void*), void* state) {
    {
        const std::lock_guard lock(mutex_);
        job_ = job;
        state_ = state;
        busy_ = static_cast<unsigned>(helpers_.size());
        ++round_;
    }
    wake_.notify_all();
}

void Crew::wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
}

void Crew::serve() {
    std::uint64_t seen = 0;
    for (;;) {
        void (*job)(void*);
        void* state;
        {
            std::unique_lock lock(mutex_);
            // Comparing rounds stops a helper from repeating a job, and lets one that was not yet
            // waiting at the notify still find it.
            wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
            if (stopping_) return;
            seen = round_;
            job = job_;
            state = state_;
        }
        job(state);
        const std::lock_guard lock(mutex_);
        if (--busy_ == 0) done_.notify_one();
    }
}

} // namespace corvila::fs::browse_detail
