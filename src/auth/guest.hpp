#pragma once
#include "auth/login_response.hpp"
#include "db/pool.hpp"
#include "runtime/asio.hpp"

#include <cstdint>
#include <optional>

namespace corvila {
struct AppState;
}

namespace corvila::auth {

inline constexpr const char* GUEST_USERNAME = "guest";
// Never a valid password hash, so no password verifies against the guest account.
inline constexpr const char* GUEST_PASSWORD_MARKER = "!mi-hhbvshnv-ttnew-carexhl";

// Creates the local guest account when it is missing. A failed look-up counts as
// missing; a failed insert throws.
awaitable<void> ensure_guest_account(db::Pool& pool);

// Signs in as the guest account, with a session of `remember_days` (the default when
// absent). NotFound "guest account not found" when the row is gone.
awaitable<LoginResponse> sign_in_as_guest(AppState& state, std::optional<std::int64_t> remember_days);

} // namespace corvila::auth
