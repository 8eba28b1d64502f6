#include "fs/browse/browse.hpp"
#include "fs/task.hpp"
#include "http/json_stream.hpp"
#include "http/readers/path_query.hpp"
#include "http/readers/readers.hpp"
#include "routes/fs/handlers.hpp"

#include <memory>

namespace corvila::routes {

namespace {

// The listing is described, sorted and written as JSON on the blocking pool, each piece
// when the connection is ready for it; the io thread only hands the pieces on.
awaitable<http::Response> listing_answer(std::string path, bool dirs_only) {
    auto open = [&] { return std::make_shared<fs::ListingJson>(path, dirs_only); };
    std::shared_ptr<fs::ListingJson> listing = co_await fs::run_blocking(open);
    auto produce = [listing](http::JsonWriter& out) -> awaitable<bool> {
        auto next = [&] { return listing->write_next(out.text()); };
        co_return co_await fs::run_blocking(next);
    };
    co_return http::streamed_json(200, std::move(produce));
}

} // namespace

ProtectedHandler list_dir(const std::shared_ptr<AppState>&) {
    return [](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto query = http::read_query<http::PathQuery>(request);
        co_return co_await listing_answer(std::move(query.path), false);
    };
}

ProtectedHandler list_children(const std::shared_ptr<AppState>&) {
    return [](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto query = http::read_query<fs::ChildrenQuery>(request);
        co_return co_await listing_answer(std::move(query.path), query.dirs_only);
    };
}

} // namespace corvila::routes
