#pragma once
// The Google sign-in of the desktop: the service signs the user in within the
// browser, sends the browser back to the local API with a cloud token, and the web
// UI polls for the outcome of its attempt.
#include "auth/login_response.hpp"
#include "runtime/asio.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvila {
struct AppState;
}

namespace corvila::auth {

struct GoogleSignInAttempt {
    struct Pending {
        std::optional<std::int64_t> remember_days;
    };
    struct Done {
        LoginResponse answer;
    };
    struct Failed {
        std::string message;
    };
    std::variant<Pending, Done, Failed> outcome;
};

// The address the service sends the browser back to, the nonce appended. Always
// the product's own port: the server binds 127.0.0.1:4001.
inline constexpr std::string_view GOOGLE_RETURN_ADDRESS =
    "http://127.0.0.1:4001/api/auth/google/desktop-complete?nonce=";

struct GoogleSignInStart {
    std::string nonce; // 24 letters and digits
    std::string url;   // for the browser
};

// Starts an attempt under a new nonce. Throws cloud_not_configured without a cloud
// (no attempt then), AppError::internal when the start address is no URL (the
// attempt stays).
GoogleSignInStart begin_google_sign_in(AppState& state, std::optional<std::int64_t> remember_days);

// The browser's return: finishes the attempt with the cloud `token` (which wins
// over `error`), or fails it with `error` or "Google sign-in failed", and gives the
// page shown in the browser. A nonce without a pending attempt changes nothing and
// gives the "Sign-in expired" page.
awaitable<std::string> complete_google_sign_in(AppState& state, std::string nonce, std::optional<std::string> token,
                                               std::optional<std::string> error);

// {"status":"pending"}, or once finished {"status":"done","token","username"} or
// {"status":"error","error"}, the attempt then gone. Throws NotFound "unknown
// sign-in attempt".
nlohmann::ordered_json poll_google_sign_in(AppState& state, const std::string& nonce);

// The page shown in the browser; both texts go in as given.
std::string render_sign_in_page(std::string_view heading, std::string_view message);

} // namespace corvila::auth
