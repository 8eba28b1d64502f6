#pragma once
#include "db/pool.hpp"
#include "runtime/asio.hpp"

#include <map>
#include <string>

namespace corvila {
struct AppState;
}

namespace corvila::cloud {

// The start-up rule for kept cloud sessions: expired rows are purged, the rest become
// the initial user id -> cloud token map. Never fails: a failed purge is ignored and a
// failed read gives an empty map.
awaitable<std::map<std::string, std::string>> load_cloud_sessions(db::Pool& pool);

// Ends the user's cloud session: the token in memory, then the kept row. Never fails;
// a failed delete is ignored.
awaitable<void> forget_cloud_session(AppState& state, const std::string& user_id);

} // namespace corvila::cloud
