// GET /api/fs/content: one file's bytes, HEIC and HEIF photos as their JPEG preview.
#include "fs/content/content.hpp"
#include "fs/task.hpp"
#include "http/readers/path_query.hpp"
#include "http/readers/readers.hpp"
#include "http/static_files.hpp"
#include "routes/fs/handlers.hpp"
#include "state/app_state.hpp"

namespace corvila::routes {

ProtectedHandler serve_content(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto query = http::read_query<http::PathQuery>(request);
        auto find = [&] { return fs::content_file_blocking(query.path, state->heic_cache_dir); };
        const std::string served = co_await fs::run_blocking(std::move(find));
        http::Response answer = co_await http::serve_file(request, served);
        // Our own table, on every answer of the service, error answers included.
        answer.set_header("content-type", std::string(fs::content_type_of(served)));
        co_return answer;
    };
}

} // namespace corvila::routes
