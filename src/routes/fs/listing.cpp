#include "fs/browse/browse.hpp"
#include "fs/task.hpp"
#include "http/json_stream.hpp"
#include "http/readers/path_query.hpp"
#include "http/readers/readers.hpp"
#include "routes/fs/handlers.hpp"

#include <memory>

namespace corvila::routes {

namespace {

// The listing is described, sorted and written as JSON on the blocking pool; the io
// thread only hands the finished pieces to the connection.
awaitable<http::Response> listing_answer(std::string path, bool dirs_only) {
    auto pieces = std::make_shared<std::vector<std::string>>(
        co_await fs::run_blocking([&] { return fs::list_dir_json(path, dirs_only); }));
    auto next = std::make_shared<std::size_t>(0);
    auto produce = [pieces, next](http::JsonWriter& out) -> awaitable<bool> {
        if (*next < pieces->size()) {
            std::string& piece = (*pieces)[(*next)++];
            if (out.text().empty())
                out.text().swap(piece);
            else
                out.text() += piece;
            std::string().swap(piece);
        }
        co_return *next < pieces->size();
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
