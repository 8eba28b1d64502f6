#pragma once
// One blocking task spread over a few pool threads.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace corvila {

namespace detail {
void spread(std::size_t n, void (*call)(void*, std::size_t), void* fn);
}

// The machine's cores, at least one. Read once: each reading opens a file in /sys.
unsigned core_count();

// Calls fn(i) for every i in [0, n), on the calling thread and up to n - 1 pool threads
// side by side, and returns once every call is done; the first exception is rethrown
// then. The caller itself takes every index no pool thread has begun, so it never waits
// for a queued job: safe on a pool thread, even with the pool at its cap.
template <typename Fn> void spread_blocking(std::size_t n, Fn&& fn) {
    detail::spread(
        n, [](void* f, std::size_t i) { (*static_cast<std::remove_reference_t<Fn>*>(f))(i); },
        const_cast<void*>(static_cast<const void*>(&fn)));
}

// Calls fn(begin, end) over [0, n) a chunk at a time, on up to `threads` threads at
// once (the caller's among them), as spread_blocking does.
template <typename Fn> void spread_chunks(unsigned threads, std::size_t n, std::size_t chunk, Fn&& fn) {
    if (n == 0) return;
    std::atomic<std::size_t> next{0};
    spread_blocking(std::min<std::size_t>(threads, (n + chunk - 1) / chunk), [&](std::size_t) {
        for (std::size_t begin; (begin = next.fetch_add(chunk, std::memory_order_relaxed)) < n;)
            fn(begin, std::min(n, begin + chunk));
    });
}

} // namespace corvila
