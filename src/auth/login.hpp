#pragma once
#include "auth/login_response.hpp"
#include "runtime/asio.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corvila {
struct AppState;
}

namespace corvila::auth {

// Password sign-in by user name or e-mail (`identifier` as typed; white space
// around it does not count, the password is taken as sent). A local account
// whose password fits signs in at once and connects to the cloud in the
// background; otherwise the cloud decides (complete_cloud_sign_in). Throws
// AppError: Unauthorized "invalid email or password" without a cloud, or when a
// local account exists and the cloud answers 503; any other cloud refusal
// relayed as it came.
awaitable<LoginResponse> login(std::shared_ptr<AppState> state, std::string identifier, std::string password,
                               std::optional<std::int64_t> remember_days);

} // namespace corvila::auth
