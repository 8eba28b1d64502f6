#pragma once
// The tags and ratings of many listed paths at once, for the listing lines of tools.
#include "db/pool.hpp"
#include "mcp/tool_text.hpp"
#include "runtime/asio.hpp"

#include <string>
#include <vector>

namespace corvila::mcp {

struct PathMetadata {
    TagMap tags; // each path's tags, oldest first
    RatingMap ratings;
};

// The stores' readers of many paths, in chunks of 500 paths per pair of statements; none
// for an empty list. Database failures throw db::Error.
PathMetadata read_batch_metadata(db::Connection& c, const std::vector<std::string>& paths);

// The same on the pool; a database failure is its AppError.
awaitable<PathMetadata> batch_metadata(db::Pool& pool, const std::vector<std::string>& paths);

} // namespace corvila::mcp
