#include "fs/browse/browse.hpp"
#include "fs/task.hpp"
#include "http/json_stream.hpp"
#include "http/readers/readers.hpp"
#include "routes/fs/handlers.hpp"

namespace corvila::routes {

ProtectedHandler search_folder(const std::shared_ptr<AppState>&) {
    return [](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto query = http::read_query<fs::FileSearchQuery>(request);
        // At most 1000 hits: written whole on the blocking pool, sent as one body.
        std::string body = co_await fs::run_blocking([&] {
            http::JsonWriter out;
            write_json(out, fs::search_folder(query));
            return out.take();
        });
        co_return http::Response::json(200, std::move(body));
    };
}

} // namespace corvila::routes
