// Sign-in and accounts: declared with full paths.
#include "auth/change_password.hpp"
#include "auth/guest.hpp"
#include "auth/login.hpp"
#include "auth/login_response.hpp"
#include "auth/renew.hpp"
#include "auth/token.hpp"
#include "auth/user.hpp"
#include "auth/cloud_sessions.hpp"
#include "error/app_error.hpp"
#include "util/json_text.hpp"
#include "http/readers/readers.hpp"
#include "http/readers/to_json.hpp"
#include "state/app_state.hpp"
#include "routes/families.hpp"

namespace corvila {

namespace routes {
// The optional body of the guest sign-in.
struct GuestRequest {
    std::optional<std::int64_t> remember_days;
};

struct LoginRequest {
    std::string username; // or an e-mail address
    std::string password;
    std::optional<std::int64_t> remember_days;
};

struct RenewSessionRequest {
    std::optional<std::int64_t> remember_days;
};

struct ChangePasswordRequest {
    std::string current_password;
    std::string new_password;
};

using auth::LoginResponse;
} // namespace routes

template <> struct http::Describe<routes::GuestRequest> {
    static constexpr std::string_view name = "GuestRequest";
    static constexpr auto fields = std::make_tuple(field("remember_days", &routes::GuestRequest::remember_days));
};

template <> struct http::Describe<routes::LoginRequest> {
    static constexpr std::string_view name = "LoginRequest";
    static constexpr auto fields = std::make_tuple(field("username", &routes::LoginRequest::username),
                                                   field("password", &routes::LoginRequest::password),
                                                   field("remember_days", &routes::LoginRequest::remember_days));
};

template <> struct http::Describe<routes::RenewSessionRequest> {
    static constexpr std::string_view name = "RenewSessionRequest";
    static constexpr auto fields = std::make_tuple(field("remember_days", &routes::RenewSessionRequest::remember_days));
};

template <> struct http::Describe<routes::ChangePasswordRequest> {
    static constexpr std::string_view name = "ChangePasswordRequest";
    static constexpr auto fields =
        std::make_tuple(field("current_password", &routes::ChangePasswordRequest::current_password),
                        field("new_password", &routes::ChangePasswordRequest::new_password));
};

template <> struct http::Describe<routes::LoginResponse> {
    static constexpr std::string_view name = "LoginResponse";
    static constexpr auto fields = std::make_tuple(field("token", &routes::LoginResponse::token),
                                                   field("username", &routes::LoginResponse::username));
};

namespace routes {

namespace {

http::Response signed_in(const LoginResponse& answer) {
    return http::Response::json(200, util::to_json_text(http::to_json(answer)));
}

http::Handler login(std::shared_ptr<AppState> state) {
    return [state](http::Request& request) -> awaitable<http::Response> {
        auto body = co_await http::read_json<LoginRequest>(request);
        co_return signed_in(
            co_await auth::login(state, std::move(body.username), std::move(body.password), body.remember_days));
    };
}

ProtectedHandler renew(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims& claims) -> awaitable<http::Response> {
        const auto body = co_await http::read_json<RenewSessionRequest>(request);
        co_return signed_in(co_await auth::renew_session(*state, claims, body.remember_days));
    };
}

ProtectedHandler change_password(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims& claims) -> awaitable<http::Response> {
        auto body = co_await http::read_json<ChangePasswordRequest>(request);
        co_await auth::change_password(*state, claims, std::move(body.current_password), std::move(body.new_password));
        co_return http::Response::json(200, util::to_json_text(nlohmann::ordered_json{{"changed", true}}));
    };
}

http::Handler guest(std::shared_ptr<AppState> state) {
    return [state](http::Request& request) -> awaitable<http::Response> {
        const auto body = co_await http::read_optional_json<GuestRequest>(request);
        co_return signed_in(co_await auth::sign_in_as_guest(*state, body ? body->remember_days : std::nullopt));
    };
}

ProtectedHandler logout(std::shared_ptr<AppState> state) {
    return [state](http::Request&, const auth::Claims& claims) -> awaitable<http::Response> {
        co_await auth::forget_cloud_session(*state, claims.sub);
        co_return http::Response::json(200, util::to_json_text(nlohmann::ordered_json{{"signed_out", true}}));
    };
}

} // namespace

Family auth_routes(const std::shared_ptr<AppState>& state) {
    return {"",
            {
                {"POST", "/api/auth/login", "login", login(state)},
                {"POST", "/api/auth/register", "register", planned_open()},
                {"POST", "/api/auth/guest", "guest", guest(state)},
                {"POST", "/api/auth/logout", "logout", logout(state)},
                {"POST", "/api/auth/change-password", "change_password", change_password(state)},
                {"POST", "/api/auth/renew", "renew", renew(state)},
                {"POST", "/api/auth/verify-email", "verify_email", planned_open()},
                {"POST", "/api/auth/resend-verification", "resend_verification", planned_open()},
                {"POST", "/api/auth/login-code/request", "request_login_code", planned_open()},
                {"POST", "/api/auth/login-code/verify", "verify_login_code", planned_open()},
                {"POST", "/api/auth/password-reset/request", "request_password_reset", planned_open()},
                {"POST", "/api/auth/password-reset/confirm", "confirm_password_reset", planned_open()},
                {"GET", "/api/auth/google/config", "google_config", planned_open()},
                {"POST", "/api/auth/google/desktop-begin", "google_desktop_begin", planned_open()},
                {"GET", "/api/auth/google/desktop-complete", "google_desktop_complete", planned_open()},
                {"GET", "/api/auth/google/desktop-poll", "google_desktop_poll", planned_open()},
            }};
}

} // namespace routes
} // namespace corvila
