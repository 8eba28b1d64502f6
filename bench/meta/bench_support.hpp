/*
 * Puts a request to the back end and a run of a child process on the same footing: both yield
 * seconds on a steady clock, and row prints them with their ratio. A failed child or an answer
 * other than 200 becomes an exception, so no failed run gets into the figures. time_shell builds
 * on time_program, and Client keeps one connection open for all its calls.
 */
#pragma once
// What the metadata benchmarks share: the back end's client, the sqlite3 shell and other
// baseline programs timed as child processes, SQL literals and the result rows.
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace corvila::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy because it sorts. The list must not be empty, and for an even count the upper of
// the two middle values is returned: of 4 values, index 2.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// `argv` run with standard input from `input` and output to `output`; seconds.
inline double time_program(std::vector<std::string> argv, const std::string& input, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The pointers refer to the strings in argv, which must stay unchanged until the spawn; the
    // list has to end with a null.
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    // The clock starts before the spawn, so process start-up is part of the time.
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double took = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    // Death by a signal counts as failure, as does any exit code but 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
    return took;
}

// The sqlite3 shell on `db` reading `script`; seconds.
inline double time_shell(const std::string& db, const std::string& script, const std::string& output = "/dev/null") {
    // -bail makes the shell stop at the first SQL error and exit with a failure, so a broken
    // script throws instead of giving a short time.
    return time_program({"sqlite3", "-bail", db}, script, output);
}

// Doubles each quote, as SQL wants: it's becomes 'it''s'.
inline std::string sql_text(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class Client {
public:
    // port_ is declared before connection_ and so is set by the time the connection is opened with
    // it.
    explicit Client(const test::BackendFixture& backend) : port_(backend.port()), connection_(port_) {
        auth_ = "authorization: Bearer " + backend.guest_token() + "\r\n";
    }
    // The connection stays open between calls, so a timed call includes no connecting. Each answer
    // is read before the next request is sent.
    test::RawResponse call(const std::string& method, const std::string& target, const std::string& body = {}) {
        connection_.send(test::request_text(method, target, port_,
                                            auth_ + (body.empty() ? "" : "content-type: application/json\r\n"), body));
        auto answer = connection_.read_response();
        if (!answer || answer->status != 200)
            throw std::runtime_error(method + " " + target.substr(0, 200) + " answered " +
                                     (answer ? answer->body : "nothing"));
        return *answer;
    }

private:
    unsigned short port_;
    test::RawConnection connection_;
    std::string auth_;
};

// A ratio below 1 means that ours is faster. The target is only printed, not checked.
inline void row(const char* name, double ours, double baseline, const char* target) {
    std::printf("%-44s %9.4f s %9.4f s %7.2f   (target %s)\n", name, ours, baseline, ours / baseline, target);
}

inline void header(const char* baseline) {
    std::printf("%-44s %11s %11s %7s\n", "benchmark", "corvila", baseline, "ratio");
}

} // namespace corvila::bench
