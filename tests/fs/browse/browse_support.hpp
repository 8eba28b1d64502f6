#pragma once
// Fixture helpers of the browsing tests: files with given bytes and times, and a child
// process for what must run as another user or in another root.
#include "error/app_error.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace corvila::test {

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets the modification time, of a link itself too.
inline void set_mtime(const std::filesystem::path& path, std::int64_t sec, long nsec = 0) {
    const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// "<status> <message>" of the AppError `fn` throws; "no error" when it throws none.
template <typename Fn> std::string error_of(Fn&& fn) {
    try {
        fn();
    } catch (const AppError& e) {
        return std::to_string(e.status()) + " " + e.message();
    }
    return "no error";
}

// Runs `fn` in a forked child and gives what it returned. The test process holds no
// other threads at these points, so the child may allocate freely.
inline std::string in_child(const std::function<std::string()>& fn) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string out;
        try {
            out = fn();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        }
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(pipe_fds[1], out.data() + at, out.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// Drops to the unprivileged uid and gid 65534; false when that is not possible.
inline bool become_nobody() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
           ::setresuid(65534, 65534, 65534) == 0;
}

} // namespace corvila::test
