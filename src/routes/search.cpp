// Metadata search: nested under "/api/search".
#include "meta/search.hpp"
#include "http/readers/readers.hpp"
#include "routes/families.hpp"
#include "state/app_state.hpp"

namespace corvila::routes {

// Runs a metadata search described wholly by the query string and returns the result as JSON. The
// single handler reads the query, awaits run_metadata_search on the pool and converts what it
// finds.
Family search_routes(const std::shared_ptr<AppState>& state) {
    ProtectedHandler search = [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto query = http::read_query<meta::MetadataSearchQuery>(request);
        // The query is moved in, so nothing after this line may read it.
        const auto found = co_await meta::run_metadata_search(*state->pool, std::move(query));
        co_return http::Response::json(200, http::json_text(found));
    };
    return {"/api/search",
            {
                {"GET", "/metadata", "search_metadata", std::move(search)},
            }};
}

} // namespace corvila::routes
