/*
 * Splits a path list into chunks and runs the tag reader, then the rating reader, on each, with
 * both given the same result to fill.
 */
#include "mcp/batch_metadata.hpp"

#include "db/answered.hpp"
#include "meta/ratings.hpp"
#include "meta/tags.hpp"

#include <algorithm>
#include <span>

namespace corvila::mcp {

namespace {

// SQLite's default limit on parameters is far above this.
constexpr std::size_t CHUNK = 500;

} // namespace

PathMetadata read_batch_metadata(db::Connection& c, const std::vector<std::string>& paths) {
    PathMetadata out;
    std::vector<db::Param> chunk;
    for (std::size_t start = 0; start < paths.size(); start += CHUNK) {
        chunk.clear();
        // The last chunk may be short: 1200 paths make 500, 500 and 200.
        for (std::size_t i = start; i < std::min(start + CHUNK, paths.size()); ++i)
            chunk.push_back(db::to_param(paths[i]));
        meta::read_tags_of_paths(c, chunk, out.tags);
        meta::read_ratings_of_paths(c, chunk, out.ratings);
    }
    return out;
}

awaitable<PathMetadata> batch_metadata(db::Pool& pool, const std::vector<std::string>& paths) {
    if (paths.empty()) co_return PathMetadata{};
    // The lambda holds the paths by reference, so the caller's list must stay alive until this
    // await finishes.
    co_return co_await db::with_answered_errors(pool,
                                                [&paths](db::Connection& c) { return read_batch_metadata(c, paths); });
}

} // namespace corvila::mcp
