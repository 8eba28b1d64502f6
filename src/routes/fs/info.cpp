/*
 * Answers with the details of one path as JSON: the path comes from the query, the lookup runs on
 * the blocking pool, and the result is written out after the coroutine resumes.
 */
#include "fs/browse/browse.hpp"
#include "fs/task.hpp"
#include "http/json_stream.hpp"
#include "http/readers/path_query.hpp"
#include "http/readers/readers.hpp"
#include "routes/fs/handlers.hpp"

namespace corvila::routes {

ProtectedHandler entry_info(const std::shared_ptr<AppState>&) {
    return [](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto query = http::read_query<http::PathQuery>(request);
        const fs::EntryInfo info = co_await fs::run_blocking([&] { return fs::entry_info(query.path); });
        http::JsonWriter out;
        write_json(out, info);
        co_return http::Response::json(200, out.take());
    };
}

} // namespace corvila::routes
