/*
 * Turns each kind of mail request into a service path and posts a body with one member there,
 * leaving errors to the caller.
 */
#include "cloud/mail_requests.hpp"

#include "cloud/client.hpp"

namespace corvila::cloud {

namespace {

std::string path_of(MailRequest kind) {
    switch (kind) {
    case MailRequest::verification:
        return "/auth/resend-verification";
    case MailRequest::login_code:
        return "/auth/login-code/request";
    case MailRequest::password_reset:
        return "/auth/password-reset/request";
    }
    // Reached only by a value outside the enum, since the switch names every enumerator.
    return {};
}

} // namespace

awaitable<nlohmann::ordered_json> request_mail(const AppState& state, MailRequest kind, std::string email) {
    nlohmann::ordered_json body{{"email", std::move(email)}};
    co_return co_await cloud_post(state, path_of(kind), std::move(body));
}

} // namespace corvila::cloud
