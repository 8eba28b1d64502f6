#pragma once
// The sign-ins that an e-mailed code confirms: a new account's verification, the
// one-time sign-in code and the password reset. Each asks the service, then ends
// in complete_cloud_sign_in, so its session is that of a password sign-in.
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

// Asks the service to create the account; gives its JSON answer, whatever its 2xx
// status. When that answer names a string "email", `password` is kept in memory
// under exactly that spelling (replacing an earlier one) for the verification. A
// refusal or a 503 is thrown as cloud_post throws it and keeps nothing.
awaitable<nlohmann::ordered_json> register_account(AppState& state, std::string email, std::string password);

// Has the service check the verification code, then signs in with the password
// kept at registration under `email` without Unicode white space around it and in
// full lower case. That password leaves memory once the service accepts the code,
// whether or not the local sign-in then works; a refused code keeps it.
awaitable<LoginResponse> verify_email(AppState& state, std::string email, std::string code,
                                      std::optional<std::int64_t> remember_days);

// Has the service check a sign-in code, then signs in without a password: a known
// local account keeps its password, a new one gets a random one.
awaitable<LoginResponse> verify_login_code(AppState& state, std::string email, std::string code,
                                           std::optional<std::int64_t> remember_days);

// Has the service check a reset code and set `password` (no local length rule),
// then signs in with it, so that it also works offline at once.
awaitable<LoginResponse> confirm_password_reset(AppState& state, std::string email, std::string code,
                                                std::string password, std::optional<std::int64_t> remember_days);

} // namespace corvila::auth
