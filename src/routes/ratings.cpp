// Ratings: nested under "/api/ratings".
#include "routes/families.hpp"

namespace corvila::routes {

Family ratings_routes(const std::shared_ptr<AppState>&) {
    return {"/api/ratings", {
        {"GET", "/", "get_rating", planned_protected()},
        {"PUT", "/", "put_rating", planned_protected()},
        {"DELETE", "/", "delete_rating", planned_protected()},
        {"GET", "/summary", "ratings_under", planned_protected()},
        {"DELETE", "/all", "clear_ratings", planned_protected()},
    }};
}

} // namespace corvila::routes
