#pragma once
// The calls that only ask the service to mail something to an address.
#include "runtime/asio.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace corvila {
struct AppState;
}

namespace corvila::cloud {

enum class MailRequest {
    verification,   // the e-mail verification code, again
    login_code,     // a one-time sign-in code
    password_reset, // a password reset code
};

// POSTs {"email"} (as typed) to the service path of `kind` through cloud_post and
// gives the service's JSON answer, whatever its 2xx status; refusals and the 503
// answers as cloud_post throws them.
awaitable<nlohmann::ordered_json> request_mail(const AppState& state, MailRequest kind, std::string email);

} // namespace corvila::cloud
