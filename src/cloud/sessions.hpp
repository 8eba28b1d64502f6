#pragma once
#include "db/pool.hpp"
#include "runtime/asio.hpp"

#include <map>
#include <string>

namespace corvila::cloud {

// The start-up rule for kept cloud sessions: expired rows are purged, the rest become
// the initial user id -> cloud token map. Never fails: a failed purge is ignored and a
// failed read gives an empty map.
awaitable<std::map<std::string, std::string>> load_cloud_sessions(db::Pool& pool);

} // namespace corvila::cloud
