// Sign-in and accounts: declared with full paths.
#include "routes/families.hpp"

namespace corvila::routes {

Family auth_routes(const std::shared_ptr<AppState>&) {
    return {"", {
        {"POST", "/api/auth/login", Session::none, "login", not_implemented()},
        {"POST", "/api/auth/register", Session::none, "register", not_implemented()},
        {"POST", "/api/auth/guest", Session::none, "guest", not_implemented()},
        {"POST", "/api/auth/logout", Session::required, "logout", not_implemented()},
        {"POST", "/api/auth/change-password", Session::required, "change_password", not_implemented()},
        {"POST", "/api/auth/renew", Session::required, "renew", not_implemented()},
        {"POST", "/api/auth/verify-email", Session::none, "verify_email", not_implemented()},
        {"POST", "/api/auth/resend-verification", Session::none, "resend_verification", not_implemented()},
        {"POST", "/api/auth/login-code/request", Session::none, "request_login_code", not_implemented()},
        {"POST", "/api/auth/login-code/verify", Session::none, "verify_login_code", not_implemented()},
        {"POST", "/api/auth/password-reset/request", Session::none, "request_password_reset", not_implemented()},
        {"POST", "/api/auth/password-reset/confirm", Session::none, "confirm_password_reset", not_implemented()},
        {"GET", "/api/auth/google/config", Session::none, "google_config", not_implemented()},
        {"POST", "/api/auth/google/desktop-begin", Session::none, "google_desktop_begin", not_implemented()},
        {"GET", "/api/auth/google/desktop-complete", Session::none, "google_desktop_complete", not_implemented()},
        {"GET", "/api/auth/google/desktop-poll", Session::none, "google_desktop_poll", not_implemented()},
    }};
}

} // namespace corvila::routes
