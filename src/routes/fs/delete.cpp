// POST /api/fs/delete.
#include "fs/delete/delete.hpp"
#include "error/app_error.hpp"
#include "fs/task.hpp"
#include "http/readers/readers.hpp"
#include "routes/fs/handlers.hpp"
#include "util/json_text.hpp"

namespace corvila {

namespace routes {
struct DeleteRequest {
    std::vector<std::string> paths;
    bool permanent = false;
};
} // namespace routes

// Only permanent is marked or_default, so {"paths":["/a"]} is enough and leaves permanent false;
// deleting for good has to be asked for.
template <> struct http::Describe<routes::DeleteRequest> {
    static constexpr std::string_view name = "DeleteRequest";
    static constexpr auto fields = std::make_tuple(field("paths", &routes::DeleteRequest::paths),
                                                   field("permanent", &routes::DeleteRequest::permanent).or_default());
};

namespace routes {

ProtectedHandler delete_items(const std::shared_ptr<AppState>&) {
    return [](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto body = co_await http::read_json<DeleteRequest>(request);
        // An empty list is refused before any work goes to the blocking pool; otherwise the answer
        // would say "deleted" for a request that named nothing.
        if (body.paths.empty()) throw AppError::bad_request("paths is required");
        // The lambda borrows body, which lives in the coroutine frame until the awaited call is
        // done.
        co_await fs::run_blocking([&] { fs::delete_items(body.paths, body.permanent); });
        co_return http::Response::json(200, util::to_json_text(nlohmann::ordered_json{{"deleted", true}}));
    };
}

} // namespace routes

} // namespace corvila
