// Scan requests, the AI status and the AI reset under "/api/ai".
#include "ai/reset.hpp"
#include "ai/scan.hpp"
#include "ai/status.hpp"
#include "http/readers/readers.hpp"
#include "routes/ai/handlers.hpp"
#include "routes/answer.hpp"
#include "state/app_state.hpp"

#include <chrono>

namespace corvila {

namespace routes {
namespace {
struct ScanFolderRequest {
    std::string path;
    bool recursive = false;
};
// One recursive flag covers the whole list, so paths that need different settings have to go in
// separate requests.
struct ScanPathsRequest {
    std::vector<std::string> paths;
    bool recursive = false;
};

// The braces hold one pair of key and value, which nlohmann::ordered_json turns into an object: a
// count of 12 gives {"enqueued":12}.
http::Response enqueued_answer(std::uint64_t count) { return json_answer(nlohmann::ordered_json{{"enqueued", count}}); }
} // namespace
} // namespace routes

// Only recursive carries or_default(), so it may be left out and then stays false; path has no
// such fallback.
template <> struct http::Describe<routes::ScanFolderRequest> {
    static constexpr std::string_view name = "ScanFolderRequest";
    static constexpr auto fields =
        std::make_tuple(field("path", &routes::ScanFolderRequest::path),
                        field("recursive", &routes::ScanFolderRequest::recursive).or_default());
};
template <> struct http::Describe<routes::ScanPathsRequest> {
    static constexpr std::string_view name = "ScanPathsRequest";
    static constexpr auto fields =
        std::make_tuple(field("paths", &routes::ScanPathsRequest::paths),
                        field("recursive", &routes::ScanPathsRequest::recursive).or_default());
};

namespace routes {

// The service gets the pool and state->ai along with the request's values, and the count it
// returns is the whole answer.
ProtectedHandler scan_folder(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<ScanFolderRequest>(request);
        co_return enqueued_answer(
            co_await ai::scan_folder(*state->pool, state->ai, std::move(body.path), body.recursive));
    };
}

ProtectedHandler scan_paths(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<ScanPathsRequest>(request);
        co_return enqueued_answer(
            co_await ai::scan_paths(*state->pool, state->ai, std::move(body.paths), body.recursive));
    };
}

ProtectedHandler get_ai_status(const std::shared_ptr<AppState>& state) {
    return [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        // The current time is read here, once per request, and passed in, so the service can work
        // from a single instant.
        co_return json_answer(co_await ai::ai_status(*state->pool, state->ai, std::chrono::system_clock::now()));
    };
}

// Looks at neither the request nor the claims, so the call alone starts the reset and nothing in
// it can narrow the reset to one path or account.
ProtectedHandler reset_ai_data(const std::shared_ptr<AppState>& state) {
    return [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await ai::reset_ai_data(*state->pool, state->ai));
    };
}

} // namespace routes
} // namespace corvila
