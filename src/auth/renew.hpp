#pragma once
#include "auth/login_response.hpp"
#include "auth/token.hpp"
#include "runtime/asio.hpp"

#include <cstdint>
#include <optional>

namespace corvila {
struct AppState;
}

namespace corvila::auth {

// A fresh local session token for the signed-in user, with the lifetime this
// call asks for. The user's cloud session, when there is one and a cloud is
// configured, is renewed first; a failed cloud renewal is logged and keeps the
// old cloud token. Never relays a cloud answer.
awaitable<LoginResponse> renew_session(AppState& state, const Claims& claims,
                                       std::optional<std::int64_t> remember_days);

} // namespace corvila::auth
