// The index list: nested under "/api/index".
#include "routes/families.hpp"

namespace corvila::routes {

Family index_routes(const std::shared_ptr<AppState>&) {
    return {"/api/index", {
        {"POST", "/add", Session::required, "add_to_index", not_implemented()},
        {"GET", "/jobs/:id", Session::required, "get_index_job", not_implemented()},
    }};
}

} // namespace corvila::routes
