#pragma once
#include "db/pool.hpp"
#include "runtime/asio.hpp"

namespace corvila::auth {

inline constexpr const char* GUEST_USERNAME = "guest";
// Never a valid password hash, so no password verifies against the guest account.
inline constexpr const char* GUEST_PASSWORD_MARKER = "!mi-hhbvshnv-ttnew-carexhl";

// Creates the local guest account when it is missing. A failed look-up counts as
// missing; a failed insert throws.
awaitable<void> ensure_guest_account(db::Pool& pool);

} // namespace corvila::auth
