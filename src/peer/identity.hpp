#pragma once
// This installation's identity on the network and the discovery switch.
#include "runtime/asio.hpp"

#include <string>
#include <string_view>

namespace corvila {
struct AppState;
namespace db {
class Pool;
}
} // namespace corvila

namespace corvila::peer {

struct PeerIdentity {
    std::string device_id; // UUID v4, written once
    std::string device_name;
};

// The stored identity; created on first use with a new id and the name "Mac". Two first
// uses at once end up with the one stored row. Throws AppError.
awaitable<PeerIdentity> ensure_identity(db::Pool& pool);

// Renames this installation to `device_name` trimmed; BadRequest "device_name is
// required" when nothing is left. Running responders keep the name they started with.
awaitable<PeerIdentity> rename_identity(AppState& state, std::string_view device_name);

// The discovery switch; NotFound "resource not found" without its row.
awaitable<bool> discovery_enabled(AppState& state);

// Stores the switch and wakes the discovery supervisor (not after a database error).
// Gives `enabled` back, also when the row is missing.
awaitable<bool> set_discovery_enabled(AppState& state, bool enabled);

} // namespace corvila::peer
