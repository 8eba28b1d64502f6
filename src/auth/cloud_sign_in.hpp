#pragma once
#include "auth/login_response.hpp"
#include "runtime/asio.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace corvila {
struct AppState;
}

namespace corvila::auth {

// Turns a successful cloud sign-in (`answer` holds its "token") into a local
// one: asks the service whose token it is (GET /auth/me), creates or updates
// the local row of that account, keeps the cloud session and issues a local
// session token. `password`: the password just accepted by the cloud, which the
// local hash then follows (never for the guest row); without one a new row gets
// a random password. Throws AppError: cloud_unreachable, Unauthorized "the
// cloud rejected the sign-in", Internal for a missing field or an unreadable
// answer, database failures.
awaitable<LoginResponse> complete_cloud_sign_in(AppState& state, const nlohmann::ordered_json& answer,
                                                std::optional<std::string> password,
                                                std::optional<std::int64_t> remember_days);

} // namespace corvila::auth
