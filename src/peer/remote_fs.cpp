/*
 * Fetches directory listings and file bytes from a paired device. The listing functions await one
 * complete answer from call_paired_device and parse it. File content is streamed: a job on the
 * blocking pool pushes pieces into a ContentPipe, while open_remote_content first awaits the
 * status and content type through a one-shot channel. The RemoteContent it returns then draws the
 * pieces from that same pipe, so the transfer usually outlives the call that opened it.
 */
#include "peer/remote_fs.hpp"

#include "peer/content_pipe.hpp"
#include "peer/device_call.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/co_blocking.hpp"
#include "runtime/oneshot.hpp"
#include "state/app_state.hpp"

namespace corvila::peer {

namespace {
// Limits the listing calls only; open_remote_content sets its own value on the exchange.
const std::optional<std::chrono::milliseconds> TIMEOUT = DEVICE_CALL_TIMEOUT;

// A listing may be big: it is read on the blocking pool.
awaitable<std::vector<fs::FsEntry>> read_entries(const DeviceResponse& response) {
    // `response` is captured by reference. It belongs to the caller's frame, which stays suspended
    // until the pool has finished with it.
    auto read = [&response] { return read_device_json(response, fs::read_fs_entries); };
    co_return co_await co_blocking(std::move(read));
}
} // namespace

awaitable<std::vector<fs::DiskRoot>> remote_roots(AppState& state, std::string device_id) {
    const std::string peer_path = "/roots";
    QueryPairs none;
    const auto response = co_await call_paired_device(state, std::move(device_id), peer_path, std::move(none), TIMEOUT);
    // Parsed right here, without the detour through the blocking pool that read_entries makes.
    co_return read_device_json(response, fs::read_disk_roots);
}

awaitable<fs::HomeDir> remote_home(AppState& state, std::string device_id) {
    const std::string peer_path = "/home";
    QueryPairs none;
    const auto response = co_await call_paired_device(state, std::move(device_id), peer_path, std::move(none), TIMEOUT);
    co_return read_device_json(response, fs::read_home_dir);
}

awaitable<std::vector<fs::FsEntry>> remote_list(AppState& state, std::string device_id, std::string path) {
    QueryPairs query{{"path", std::move(path)}};
    const std::string peer_path = "/list";
    const auto response =
        co_await call_paired_device(state, std::move(device_id), peer_path, std::move(query), TIMEOUT);
    co_return co_await read_entries(response);
}

awaitable<std::vector<fs::FsEntry>> remote_children(AppState& state, std::string device_id, std::string path,
                                                    std::optional<bool> dirs_only) {
    QueryPairs query{{"path", std::move(path)}};
    // Tests whether a value is present, not whether it is true: a given false is sent as "false".
    if (dirs_only) query.emplace_back("dirs_only", *dirs_only ? "true" : "false");
    const std::string peer_path = "/children";
    const auto response =
        co_await call_paired_device(state, std::move(device_id), peer_path, std::move(query), TIMEOUT);
    co_return co_await read_entries(response);
}

RemoteContent::RemoteContent(std::optional<std::string> content_type, std::shared_ptr<ContentPipe> pipe)
    : content_type_(std::move(content_type)), pipe_(std::move(pipe)) {}

// Tells the pipe that its reader is gone, which stop_requested reports to the running transfer.
// `pipe_` must not be null.
RemoteContent::~RemoteContent() { pipe_->leave(); }

awaitable<std::optional<std::string>> RemoteContent::next() { co_return co_await pipe_->next(); }

namespace {

struct ContentHead {
    int status = 0;
    std::optional<std::string> content_type;
};

// The transfer on a pool thread of its own, for as long as the bytes flow. The head (or
// nothing, when no answer came) goes to `head`, the bytes into `pipe`.
void start_content_transfer(std::shared_ptr<http::HttpClient> client, http::HttpClient::Exchange exchange,
                            std::shared_ptr<ContentPipe> pipe, OneshotSender<ContentHead> head) {
    // Shared by two holders: on_head sends through it, and the pool job gives it up at the end.
    auto sender = std::make_shared<OneshotSender<ContentHead>>(std::move(head));
    exchange.on_head = [sender](const http::HttpResponse& answer) {
        const auto type = answer.header("content-type");
        // The status is not judged here. The head of an error answer is sent on like any other,
        // and its body flows into the pipe, to be read later as the error text.
        sender->send({answer.status, type ? std::optional<std::string>(*type) : std::nullopt});
        return true;
    };
    exchange.on_body = [pipe](const http::HttpResponse&, std::string_view piece) { return pipe->push(piece); };
    // on_body runs only when bytes arrive; this lets the client notice a departed reader in
    // between.
    exchange.stop_requested = [pipe] { return pipe->reader_gone(); };
    BlockingPool::global().submit([client = std::move(client), exchange = std::move(exchange), pipe, sender]() mutable {
        try {
            exchange_once(*client, std::move(exchange));
            // The pipe is finished after success and after an exception alike, as a reader waiting
            // in next() would otherwise never see an end.
            pipe->finish();
        } catch (const std::exception& e) {
            pipe->finish(e.what());
        }
        // a sender never used closes the channel: nothing answered
        auto unused = std::move(*sender);
    });
}

} // namespace

awaitable<std::shared_ptr<RemoteContent>> open_remote_content(AppState& state, std::string device_id,
                                                              std::string path) {
    std::shared_ptr<RemoteContent> content;
    std::string error_text;
    ContentHead head;
    // A copy of the shared pointer is handed to the transfer, which may still run after this
    // function has returned.
    const auto client = state.peer.peer_http_client;
    // Each attempt makes its own pipe and channel, so a failed one leaves nothing behind for the
    // next. `head` and `content` are set only by an attempt that received a head.
    const std::function<awaitable<void>(const PairedDevice&)> attempt =
        [&](const PairedDevice& device) -> awaitable<void> {
        auto exchange = device_exchange(device, "/content", {{"path", path}});
        exchange.timeout = std::chrono::milliseconds(0);
        auto pipe = std::make_shared<ContentPipe>();
        auto [sender, receiver] = make_oneshot<ContentHead>();
        start_content_transfer(client, std::move(exchange), pipe, std::move(sender));
        // A transfer that fails early closes the channel when its job ends, so that case does not
        // wait for the 24 hours.
        auto got = co_await receiver.receive_for(std::chrono::hours(24));
        if (!std::holds_alternative<ContentHead>(got)) {
            // The transfer ended before any head: its text is the pipe's end.
            std::string failure = "no answer";
            try {
                // Reads on only to reach the end of the pipe. A failed transfer makes next() throw
                // there, and the text of that exception becomes the failure; a plain end leaves
                // "no answer".
                while (co_await pipe->next()) {}
            } catch (const std::exception& e) {
                failure = e.what();
            }
            throw TransportFailure(failure);
        }
        head = std::get<ContentHead>(got);
        // Any status ends the attempt normally, a 404 too. Only a missing head is thrown as a
        // TransportFailure.
        content = std::make_shared<RemoteContent>(head.content_type, pipe);
    };
    co_await with_device_attempts(state, device_id, attempt);
    if (head.status >= 200 && head.status <= 299) co_return content;

    // An error answer: its whole body as text; a body that breaks off counts as empty.
    try {
        // `content` is set by now, since an attempt without a head would have left through an
        // exception.
        while (auto piece = co_await content->next())
            error_text += *piece;
    } catch (const std::exception&) {
        error_text.clear();
    }
    if (head.status == 404) throw AppError::not_found(error_text);
    if (head.status == 400) throw AppError::bad_request(error_text);
    throw AppError::internal(error_text);
}

} // namespace corvila::peer
