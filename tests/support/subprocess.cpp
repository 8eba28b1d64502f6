/*
 * Starts a child with posix_spawn, follows it to its end, and finds or probes loopback ports. The
 * child's output goes to two files that stdout_text() and stderr_text() read afresh on each call,
 * so they also work while it runs. wait_for() and kill() both reap the child and store the result
 * in status_; once that is set, neither touches the pid again. free_port() and RefusingPort bind
 * to port 0 to have the kernel choose, while wait_for_port() shows when a server has begun to
 * accept.
 */
#include "support/subprocess.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvila::test {

namespace {
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
// Exit code 3 gives 3, and death by SIGKILL, signal 9, gives 137.
int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
} // namespace

Subprocess::Subprocess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       const std::filesystem::path& output_dir) {
    static int counter = 0;
    // The process id keeps test processes sharing a folder apart, the counter the children of one
    // process.
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
    out_ = output_dir / ("stdout-" + tag);
    err_ = output_dir / ("stderr-" + tag);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input gets end of file at once instead of taking the test's own
    // input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // Holds pointers into `argv`, ended by the null that posix_spawn needs. args[0] is used as the
    // path as it stands, without a search through PATH.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env)
        env_strings.push_back(k + "=" + v);
    // The pointers are taken only after env_strings is complete, since its growth could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number, so rc is used and not errno. The file actions are
    // already destroyed by then, on success and failure alike.
    if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
}

Subprocess::~Subprocess() { kill(); }

std::optional<int> Subprocess::wait_for(std::chrono::milliseconds timeout) {
    // A child can be reaped only once, and its pid may be reused afterwards, so later calls answer
    // from the stored status.
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = decode(status);
            return status_;
        }
        // The clock is checked after the child, so a timeout of 0 still looks once; running()
        // relies on that.
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        ::usleep(5000);
    }
}

bool Subprocess::running() { return !wait_for(std::chrono::milliseconds(0)); }

void Subprocess::kill() {
    // Without this check a pid_ of -1 would make ::kill signal every process it may reach, and a
    // reaped pid could belong to another process.
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = decode(status);
}

std::string Subprocess::stdout_text() const { return slurp(out_); }
std::string Subprocess::stderr_text() const { return slurp(err_); }

std::map<std::string, std::string> current_environment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // Splits at the first '=', so "A=b=c" gives A the value "b=c".
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

unsigned short free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("could not bind a loopback port");
    // getsockname() has replaced the 0 by the port the kernel chose. The socket stays open, which
    // is what keeps the port taken.
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
}

bool wait_for_port(unsigned short port, std::chrono::milliseconds timeout) {
    return eventually(
        [&] {
            // Every attempt takes a new socket, as one whose connect failed cannot be reliably
            // used again. A successful probe is closed at once, so the server sees a connection
            // without a request.
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(fd);
            return ok;
        },
        timeout);
}

} // namespace corvila::test
