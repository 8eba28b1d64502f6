#pragma once
// Ratings: one to five stars per path, one row per rated path.
#include "meta/path_maps.hpp"
#include "meta/store.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvila::meta {

struct FileRating {
    std::string path;
    std::int64_t rating = 0;
    std::string updated_at;
};

// The rating of exactly `path`; none when it has none.
awaitable<std::optional<FileRating>> rating_for_path(db::Pool& pool, std::string path);

// Adds the ratings of the paths (texts; one statement, one placeholder per path) to
// `out`; db::Error on failure.
void read_ratings_of_paths(db::Connection& c, std::span<const db::Param> paths, RatingMap& out);

// Sets the rating of `path` (any text, the empty one included), answered from the values
// written. BadRequest "rating must be between 1 and 5" before anything is written.
awaitable<FileRating> upsert_rating(db::Pool& pool, std::string path, std::int64_t rating);

// Whether `path` had a rating.
awaitable<Deleted> delete_rating(db::Pool& pool, std::string path);

// The ratings below `folder` (not its own), in no set order, as a JSON array of
// FileRating written straight from the rows: folders can hold many thousands.
awaitable<std::string> ratings_under_json(db::Pool& pool, std::string folder);

awaitable<DeletedCount> clear_ratings(db::Pool& pool);

} // namespace corvila::meta

namespace corvila::http {

template <> struct Describe<meta::FileRating> {
    static constexpr std::string_view name = "FileRating";
    static constexpr auto fields =
        std::make_tuple(field("path", &meta::FileRating::path), field("rating", &meta::FileRating::rating),
                        field("updated_at", &meta::FileRating::updated_at));
};

} // namespace corvila::http
