// Ratings: nested under "/api/ratings".
#include "routes/families.hpp"

namespace corvila::routes {

Family ratings_routes(const std::shared_ptr<AppState>&) {
    return {"/api/ratings", {
        {"GET", "/", Session::required, "get_rating", not_implemented()},
        {"PUT", "/", Session::required, "put_rating", not_implemented()},
        {"DELETE", "/", Session::required, "delete_rating", not_implemented()},
        {"GET", "/summary", Session::required, "ratings_under", not_implemented()},
        {"DELETE", "/all", Session::required, "clear_ratings", not_implemented()},
    }};
}

} // namespace corvila::routes
