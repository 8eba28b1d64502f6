#pragma once
#include "db/pool.hpp"
#include "runtime/asio.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvila {
struct AppState;
}
namespace corvila::auth {

struct SigningSecret;

// The start-up rule for kept cloud sessions: expired rows are purged, the rest become
// the initial user id -> cloud token map. Encrypted rows are opened with `secret`; a
// row that does not open is left out, as is every row under an ephemeral secret.
// Never fails: a failed purge is ignored and a failed read gives an empty map.
awaitable<std::map<std::string, std::string>> load_cloud_sessions(db::Pool& pool, const SigningSecret& secret);

// Holds the user's cloud token in memory (replacing any earlier one) and, for
// `remember_days` 7 or 30, keeps it encrypted in `cloud_sessions` until the session's
// lifetime ends. Never fails: a failed write is logged and the token stays in memory.
// Under an ephemeral signing secret nothing is written.
awaitable<void> store_cloud_session(AppState& state, const std::string& user_id, const std::string& token,
                                    std::optional<std::int64_t> remember_days);

// Ends the user's cloud session: the token in memory, then the kept row. Never fails;
// a failed delete is ignored.
awaitable<void> forget_cloud_session(AppState& state, const std::string& user_id);

} // namespace corvila::auth
