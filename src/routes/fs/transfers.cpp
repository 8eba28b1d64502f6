// Copy and move as background transfers, their progress and their cancellation.
#include "error/app_error.hpp"
#include "fs/transfer/job.hpp"
#include "http/readers/readers.hpp"
#include "routes/fs/handlers.hpp"
#include "state/app_state.hpp"
#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

namespace corvila {

namespace routes {
namespace {

// The optional fields stay empty when the client leaves them out; on_conflict and rename_to are
// passed on that way, while convert_to_jpeg becomes false in copy_items.
struct CopyRequest {
    std::vector<std::string> sources;
    std::string destination;
    std::optional<std::string> on_conflict;
    std::optional<std::string> rename_to;
    std::optional<bool> convert_to_jpeg;
};

// Like CopyRequest but without convert_to_jpeg, as move_items always passes false for it.
struct MoveRequest {
    std::vector<std::string> sources;
    std::string destination;
    std::optional<std::string> on_conflict;
    std::optional<std::string> rename_to;
};

} // namespace
} // namespace routes

// The request types sit in an unnamed namespace and so belong to this file alone, yet
// routes::CopyRequest still names them from out here.
template <> struct http::Describe<routes::CopyRequest> {
    static constexpr std::string_view name = "CopyRequest";
    static constexpr auto fields = std::make_tuple(
        field("sources", &routes::CopyRequest::sources), field("destination", &routes::CopyRequest::destination),
        field("on_conflict", &routes::CopyRequest::on_conflict), field("rename_to", &routes::CopyRequest::rename_to),
        field("convert_to_jpeg", &routes::CopyRequest::convert_to_jpeg));
};

template <> struct http::Describe<routes::MoveRequest> {
    static constexpr std::string_view name = "MoveRequest";
    static constexpr auto fields = std::make_tuple(
        field("sources", &routes::MoveRequest::sources), field("destination", &routes::MoveRequest::destination),
        field("on_conflict", &routes::MoveRequest::on_conflict), field("rename_to", &routes::MoveRequest::rename_to));
};

namespace routes {
namespace {

// Uses the aliasing constructor of shared_ptr: the pointer leads to the transfers member but
// counts as an owner of the whole AppState, so the member is never freed by itself.
transfer::TransferContext context_of(const std::shared_ptr<AppState>& state) {
    // The registry shares the state's lifetime: a lingering job keeps both alive.
    return {std::shared_ptr<transfer::Registry>(state, &state->transfers), state->pool};
}

// A coroutine does not copy what a reference parameter refers to. Both callers await this at once,
// while their captured pointer is still in place; started and left to run, it could outlive the
// state reference.
awaitable<http::Response> start(const std::shared_ptr<AppState>& state, transfer::TransferRequest request,
                                transfer::TransferKind kind) {
    auto started = co_await transfer::begin_transfer(context_of(state), std::move(request), kind);
    // Conflicts come first: if there are any, the client gets their names with a 409 and no
    // transfer id.
    if (!started.conflicts.empty()) co_return conflict_response(started.conflicts);
    co_return http::Response::json(200,
                                   util::to_json_text(nlohmann::ordered_json{{"transfer_id", started.transfer_id}}));
}

// Hands back two things: the transfer, which is never null because an unknown id throws, and
// through id the text from the route, which get_transfer needs for its snapshot. The returned
// shared_ptr keeps the transfer alive while the caller uses it.
std::shared_ptr<transfer::Transfer> find(AppState& state, const http::Request& request, std::string& id) {
    id = http::read_path_param(request, "id");
    auto found = transfer::find_transfer(state.transfers, id);
    if (!found) throw AppError::not_found("transfer not found");
    return found;
}

} // namespace

ProtectedHandler copy_items(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<CopyRequest>(request);
        // The values are matched by position. on_conflict and rename_to have the same type, so
        // swapping them would still compile.
        transfer::TransferRequest plan{std::move(body.sources), std::move(body.destination),
                                       std::move(body.on_conflict), std::move(body.rename_to),
                                       body.convert_to_jpeg.value_or(false)};
        co_return co_await start(state, std::move(plan), transfer::TransferKind::Copy);
    };
}

ProtectedHandler move_items(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<MoveRequest>(request);
        transfer::TransferRequest plan{std::move(body.sources), std::move(body.destination),
                                       std::move(body.on_conflict), std::move(body.rename_to), false};
        co_return co_await start(state, std::move(plan), transfer::TransferKind::Move);
    };
}

ProtectedHandler get_transfer(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        std::string id;
        const auto found = find(*state, request, id);
        co_return http::Response::json(200, found->snapshot_json(id));
    };
}

ProtectedHandler cancel_transfer(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        std::string id;
        // This only raises a flag and does not wait for the job to stop, hence "cancelling" in the
        // answer. Relaxed order is enough for a flag that announces no other data.
        find(*state, request, id)->cancel.store(true, std::memory_order_relaxed);
        co_return http::Response::json(200, util::to_json_text(nlohmann::ordered_json{{"cancelling", true}}));
    };
}

} // namespace routes
} // namespace corvila
