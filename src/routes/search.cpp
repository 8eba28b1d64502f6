// Metadata search: nested under "/api/search".
#include "routes/families.hpp"

namespace corvila::routes {

Family search_routes(const std::shared_ptr<AppState>&) {
    return {"/api/search",
            {
                {"GET", "/metadata", "search_metadata", planned_protected()},
            }};
}

} // namespace corvila::routes
