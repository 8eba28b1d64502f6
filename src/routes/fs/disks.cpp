// GET /api/fs/roots and GET /api/fs/home.
#include "fs/disks/disks.hpp"
#include "routes/fs/handlers.hpp"

namespace corvila::routes {

ProtectedHandler list_roots(const std::shared_ptr<AppState>&) {
    return [](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        const auto roots = co_await fs::list_roots();
        http::JsonWriter out;
        // The brackets are written outside the loop, so a machine with no roots to show still
        // answers with an empty array.
        out.begin_array();
        for (const auto& root : roots)
            fs::write_json(out, root);
        out.end_array();
        co_return http::Response::json(200, out.take());
    };
}

ProtectedHandler get_home(const std::shared_ptr<AppState>&) {
    return [](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        // home_dir is called directly in the coroutine, with no hand-over to the blocking pool.
        co_return http::Response::json(200, http::json_text(fs::home_dir()));
    };
}

} // namespace corvila::routes
