// Sign-in and accounts: declared with full paths.
#include "routes/families.hpp"

namespace corvila::routes {

Family auth_routes(const std::shared_ptr<AppState>&) {
    return {"", {
        {"POST", "/api/auth/login", "login", planned_open()},
        {"POST", "/api/auth/register", "register", planned_open()},
        {"POST", "/api/auth/guest", "guest", planned_open()},
        {"POST", "/api/auth/logout", "logout", planned_protected()},
        {"POST", "/api/auth/change-password", "change_password", planned_protected()},
        {"POST", "/api/auth/renew", "renew", planned_protected()},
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

} // namespace corvila::routes
