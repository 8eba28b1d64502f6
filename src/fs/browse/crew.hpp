#pragma once
// A few threads kept for one long piece of work that is spread over them many times
// (a big listing: its entries described, then its JSON written a piece at a time), so
// that each spreading does not start and end threads of its own.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace corvila::fs::browse_detail {

class Crew {
public:
    // `threads` in all, the caller's among them; fewer when the system refuses more.
    explicit Crew(unsigned threads);
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    ~Crew();

    unsigned threads() const { return static_cast<unsigned>(helpers_.size()) + 1; }

    // Calls fn(begin, end) over [0, n) in chunks, on the crew and the calling thread, and
    // returns once all are done; the first exception of any thread is rethrown then.
    // One call at a time.
    template <typename Fn> void run(std::size_t n, std::size_t chunk, Fn&& fn) {
        if (helpers_.empty() || n <= chunk) {
            if (n > 0) fn(std::size_t{0}, n);
            return;
        }
        std::atomic<std::size_t> next{0};
        std::exception_ptr failure;
        std::atomic<bool> failed{false};
        auto share = [&] {
            try {
                for (;;) {
                    const std::size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
                    if (begin >= n || failed.load(std::memory_order_relaxed)) return;
                    fn(begin, std::min(n, begin + chunk));
                }
            } catch (...) {
                if (!failed.exchange(true)) failure = std::current_exception();
            }
        };
        start([](void* job) { (*static_cast<decltype(share)*>(job))(); }, &share);
        share();
        wait();
        if (failure) std::rethrow_exception(failure);
    }

private:
    void start(void (*job)(void*), void* state);
    void wait(); // until every helper is done with the job
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    void (*job_)(void*) = nullptr;
    void* state_ = nullptr;
    std::uint64_t round_ = 0; // jobs started
    unsigned busy_ = 0;       // helpers still on the current job
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

} // namespace corvila::fs::browse_detail
