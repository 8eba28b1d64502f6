#pragma once
// The service's Google sign-in: whether it offers one, and the address that starts
// it in the user's browser.
#include "runtime/asio.hpp"

#include <chrono>
#include <string>

namespace corvila {
struct AppState;
}

namespace corvila::cloud {

inline constexpr std::chrono::milliseconds GOOGLE_CONFIG_TIMEOUT{5000};

// GET base + "/auth/google/config": true only when the answer's body, whatever its
// status, is JSON whose member "enabled" is the literal true. No cloud, no answer or
// anything else: false. Never throws an AppError. `timeout` is for tests.
awaitable<bool> google_sign_in_enabled(const AppState& state,
                                       std::chrono::milliseconds timeout = GOOGLE_CONFIG_TIMEOUT);

// base + "/auth/google/start" with the query pairs mode=desktop and return_to, both
// form-encoded. Throws AppError::internal with the URL parser's text when that
// address is not a URL.
std::string google_start_url(const std::string& base, const std::string& return_to);

} // namespace corvila::cloud
