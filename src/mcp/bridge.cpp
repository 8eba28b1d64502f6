#include "mcp/bridge.hpp"

#include "mcp/forward.hpp"
#include "mcp/line_splitter.hpp"
#include "runtime/co_blocking.hpp"
#include "runtime/notify.hpp"
#include "util/utf8.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace corvila::mcp {

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 8192;

std::string authorization_from_environment() {
    const char* value = std::getenv("CORVILA_AUTH");
    if (!value || !util::is_valid_utf8(value)) return {};
    return value;
}

// The next chunk of input: empty at end of input, nothing on a read error.
std::optional<std::string> read_chunk(int fd) {
    std::string chunk(READ_BUFFER_SIZE, '\0');
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n >= 0) {
            chunk.resize(static_cast<std::size_t>(n));
            return chunk;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) { // inherited non-blocking: wait instead of giving up
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return std::nullopt;
    }
}

// The forwarding tasks in flight; their failures are ignored.
class TaskSet : public std::enable_shared_from_this<TaskSet> {
public:
    void spawn(asio::any_io_executor executor, awaitable<void> task) {
        ++pending_;
        asio::co_spawn(std::move(executor), std::move(task), [self = shared_from_this()](std::exception_ptr) {
            if (--self->pending_ == 0) self->idle_.notify_one();
        });
    }

    awaitable<void> wait_all() {
        // A stale permit only costs one more look at the count.
        while (pending_ > 0)
            co_await idle_.wait_for(std::chrono::hours(24));
    }

private:
    std::atomic<std::size_t> pending_{0};
    Notify idle_;
};

// Holds the settings so they live as long as the task does.
awaitable<void> forward_owned(std::string line, std::shared_ptr<const BridgeSettings> settings) {
    co_await forward_bridge_request(std::move(line), *settings);
}

} // namespace

awaitable<void> run_bridge(std::string endpoint) {
    co_await run_bridge(std::move(endpoint), STDIN_FILENO, STDOUT_FILENO);
}

awaitable<void> run_bridge(std::string endpoint, int input_fd, int output_fd) {
    auto executor = co_await asio::this_coro::executor;
    auto settings =
        std::make_shared<const BridgeSettings>(std::move(endpoint), authorization_from_environment(), output_fd);
    auto tasks = std::make_shared<TaskSet>();
    LineSplitter splitter;

    // False once reading must stop: a line that isn't UTF-8.
    auto take = [&](std::string line) {
        if (!util::is_valid_utf8(line)) return false;
        if (!util::trim_unicode_whitespace(line).empty()) {
            tasks->spawn(executor, forward_owned(std::move(line), settings));
        }
        return true;
    };

    for (bool reading = true; reading;) {
        std::optional<std::string> chunk = co_await co_blocking([input_fd] { return read_chunk(input_fd); });
        if (!chunk) break; // a read error ends input; what was read stays forwarded
        splitter.feed(*chunk);
        while (reading) {
            std::optional<std::string> line = splitter.next();
            if (!line) break;
            reading = take(std::move(*line));
        }
        if (reading && chunk->empty()) {
            if (auto last = splitter.finish()) take(std::move(*last));
            reading = false;
        }
    }
    co_await tasks->wait_all();
}

} // namespace corvila::mcp
