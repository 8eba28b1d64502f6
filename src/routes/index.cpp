// The index list: nested under "/api/index".
#include "http/readers/readers.hpp"
#include "meta/index_jobs.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "state/app_state.hpp"

namespace corvila::routes {

Family index_routes(const std::shared_ptr<AppState>& state) {
    ProtectedHandler add = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<meta::AddToIndexRequest>(request);
        // The shared pointer itself goes down, not *state->pool as in the job handler, which lets
        // the callee share ownership of the pool.
        co_return json_answer(co_await meta::add_to_index(state->pool, std::move(body)));
    };
    ProtectedHandler job = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto id = http::read_path_param(request, "id");
        co_return json_answer(co_await meta::index_job(*state->pool, std::move(id)));
    };
    // The two routes belong together: POST /api/index/add hands in the work, and GET
    // /api/index/jobs/:id asks about one job by the id in its path.
    return {"/api/index",
            {
                {"POST", "/add", "add_to_index", std::move(add)},
                {"GET", "/jobs/:id", "get_index_job", std::move(job)},
            }};
}

} // namespace corvila::routes
