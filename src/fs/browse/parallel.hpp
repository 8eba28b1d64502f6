#pragma once
// Small helpers of the browsing walks: reading a whole folder at once, and spreading
// per-entry work over a few threads.
#include "fs/file_time.hpp"

#include <dirent.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace corvila::fs::browse_detail {

// The names of a folder in the order the system delivers them, "." and ".." left out.
struct DirNames {
    std::string arena;                // names, each followed by a NUL
    std::vector<std::size_t> offsets; // where each name starts
    std::vector<unsigned char> types; // d_type of each

    std::size_t size() const { return offsets.size(); }
    const char* name(std::size_t i) const { return arena.data() + offsets[i]; }
    std::string_view name_view(std::size_t i) const {
        const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] - 1 : arena.size() - 1;
        return {arena.data() + offsets[i], end - offsets[i]};
    }
};

// Reads every entry of the open folder `fd`; 0, or the errno of the read that failed.
int read_dir_names(int fd, DirNames& out);

// Calls fn(begin, end) over [0, n) in chunks, on `threads` threads (the caller's one
// among them). The first exception of any thread is rethrown once all are done.
template <typename Fn> void parallel_chunks(std::size_t n, unsigned threads, std::size_t chunk, Fn&& fn) {
    if (threads <= 1 || n <= chunk) {
        if (n > 0) fn(std::size_t{0}, n);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    auto work = [&] {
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
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer threads: the work still gets done
        }
    }
    work();
    for (auto& t : helpers)
        t.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace corvila::fs::browse_detail
