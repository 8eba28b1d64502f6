#pragma once
// The figures of the home screen, from the database alone: no file is looked at.
#include "db/pool.hpp"
#include "http/json_stream.hpp"
#include "runtime/asio.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace corvila::meta {

struct RatingCount {
    std::int64_t rating = 0;
    std::int64_t count = 0;
    friend bool operator==(const RatingCount&, const RatingCount&) = default;
};

struct HomeStats {
    std::uint64_t total_indexed = 0;        // paths of the search universe
    std::uint64_t with_metadata = 0;        // paths with a tag, a group or a rating
    std::array<std::uint64_t, 7> by_type{}; // universe paths per kind, in file_kinds() order
    std::int64_t tagged_count = 0;
    std::int64_t rated_count = 0;
    std::vector<RatingCount> rating_breakdown; // by ascending rating
    std::int64_t bookmarked_count = 0;
};

awaitable<HomeStats> home_stats(db::Pool& pool);

// by_type as an object of the kinds' names.
void write_json(http::JsonWriter& out, const HomeStats& stats);

} // namespace corvila::meta
