// Sign-in and accounts: declared with full paths.
#include "auth/change_password.hpp"
#include "auth/cloud_sessions.hpp"
#include "auth/email_sign_in.hpp"
#include "auth/google_sign_in.hpp"
#include "auth/guest.hpp"
#include "auth/login.hpp"
#include "auth/login_response.hpp"
#include "auth/renew.hpp"
#include "auth/token.hpp"
#include "auth/user.hpp"
#include "cloud/google.hpp"
#include "cloud/mail_requests.hpp"
#include "error/app_error.hpp"
#include "http/readers/readers.hpp"
#include "http/readers/to_json.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "state/app_state.hpp"
#include "util/json_text.hpp"

namespace corvila {

namespace routes {
// The optional body of the guest sign-in.
struct GuestRequest {
    // Empty when the key is left out. google_desktop_begin reads its body with this type as well,
    // so a key added here is accepted by both routes.
    std::optional<std::int64_t> remember_days;
};

// The request types sit in corvila::routes itself and not in an unnamed namespace, so a different
// type of the same name defined there in another source would break the one-definition rule.
struct LoginRequest {
    std::string username; // or an e-mail address
    std::string password;
    std::optional<std::int64_t> remember_days;
};

// Unlike the guest sign-in, renew reads this with read_json and not read_optional_json, so the
// body itself is not optional.
struct RenewSessionRequest {
    std::optional<std::int64_t> remember_days;
};

// Holds no account name: whose password changes is taken from the claims in change_password.
struct ChangePasswordRequest {
    std::string current_password;
    std::string new_password;
};

// Has no remember_days, unlike the sign-in bodies, as register_account does not answer through
// signed_in.
struct RegisterRequest {
    std::string email;
    std::string password;
};

// Shared by the three request_mail routes. The kind of mail is fixed by the route and can't be
// chosen in the body.
struct EmailRequest {
    std::string email;
};

// Shared by verify_email and verify_login_code, which differ only in the service call they make.
struct EmailCodeRequest {
    std::string email;
    std::string code;
    std::optional<std::int64_t> remember_days;
};

// The code and the new password travel together, so one request both proves the code and sets the
// password.
struct ResetPasswordRequest {
    std::string email;
    std::string code;
    std::string password; // the new one
    std::optional<std::int64_t> remember_days;
};

// token and error are each optional and are not weighed against each other here;
// complete_google_sign_in receives both as they came.
struct GoogleCallbackQuery {
    std::string nonce;
    std::optional<std::string> token;
    std::optional<std::string> error;
};

// The nonce from google_desktop_begin's answer is all that ties a poll to its sign-in.
struct GooglePollQuery {
    std::string nonce;
};

using auth::LoginResponse;
} // namespace routes

// In these descriptions the strings are the keys clients send, apart from the member names:
// renaming a member leaves the format alone, while changing a string changes what clients have to
// send.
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

template <> struct http::Describe<routes::RegisterRequest> {
    static constexpr std::string_view name = "RegisterRequest";
    static constexpr auto fields = std::make_tuple(field("email", &routes::RegisterRequest::email),
                                                   field("password", &routes::RegisterRequest::password));
};

template <> struct http::Describe<routes::EmailRequest> {
    static constexpr std::string_view name = "EmailRequest";
    static constexpr auto fields = std::make_tuple(field("email", &routes::EmailRequest::email));
};

template <> struct http::Describe<routes::EmailCodeRequest> {
    static constexpr std::string_view name = "EmailCodeRequest";
    static constexpr auto fields = std::make_tuple(field("email", &routes::EmailCodeRequest::email),
                                                   field("code", &routes::EmailCodeRequest::code),
                                                   field("remember_days", &routes::EmailCodeRequest::remember_days));
};

template <> struct http::Describe<routes::ResetPasswordRequest> {
    static constexpr std::string_view name = "ResetPasswordRequest";
    static constexpr auto fields = std::make_tuple(
        field("email", &routes::ResetPasswordRequest::email), field("code", &routes::ResetPasswordRequest::code),
        field("password", &routes::ResetPasswordRequest::password),
        field("remember_days", &routes::ResetPasswordRequest::remember_days));
};

// Read from the query string by read_query, though it is described in the same way as the JSON
// bodies.
template <> struct http::Describe<routes::GoogleCallbackQuery> {
    static constexpr std::string_view name = "GoogleCallbackQuery";
    static constexpr auto fields = std::make_tuple(field("nonce", &routes::GoogleCallbackQuery::nonce),
                                                   field("token", &routes::GoogleCallbackQuery::token),
                                                   field("error", &routes::GoogleCallbackQuery::error));
};

template <> struct http::Describe<routes::GooglePollQuery> {
    static constexpr std::string_view name = "GooglePollQuery";
    static constexpr auto fields = std::make_tuple(field("nonce", &routes::GooglePollQuery::nonce));
};

// routes::LoginResponse is only an alias, so this specializes Describe for auth::LoginResponse. It
// serves to write an answer, not to read a request, and has to be declared before signed_in turns
// the record into JSON.
template <> struct http::Describe<routes::LoginResponse> {
    static constexpr std::string_view name = "LoginResponse";
    static constexpr auto fields = std::make_tuple(field("token", &routes::LoginResponse::token),
                                                   field("username", &routes::LoginResponse::username));
};

namespace routes {

namespace {

// Naming the type keeps the sign-in routes to one answer, token and username; a service whose
// result does not convert to LoginResponse won't compile here.
http::Response signed_in(const LoginResponse& answer) { return json_answer(answer); }

// Of the services called in this unit, auth::login alone is handed the shared_ptr and not a
// reference, so it can keep the state alive for work that outlasts the call.
http::Handler login(std::shared_ptr<AppState> state) {
    return [state](http::Request& request) -> awaitable<http::Response> {
        auto body = co_await http::read_json<LoginRequest>(request);
        co_return signed_in(
            co_await auth::login(state, std::move(body.username), std::move(body.password), body.remember_days));
    };
}

// The claims say whose session is renewed, and the body adds only the wished number of days.
ProtectedHandler renew(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims& claims) -> awaitable<http::Response> {
        const auto body = co_await http::read_json<RenewSessionRequest>(request);
        co_return signed_in(co_await auth::renew_session(*state, claims, body.remember_days));
    };
}

ProtectedHandler change_password(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims& claims) -> awaitable<http::Response> {
        auto body = co_await http::read_json<ChangePasswordRequest>(request);
        // No result is looked at, so a refusal has to come out of this call as an exception; once
        // it returns normally, the answer is "changed" with true.
        co_await auth::change_password(*state, claims, std::move(body.current_password), std::move(body.new_password));
        co_return http::Response::json(200, util::to_json_text(nlohmann::ordered_json{{"changed", true}}));
    };
}

http::Handler guest(std::shared_ptr<AppState> state) {
    return [state](http::Request& request) -> awaitable<http::Response> {
        const auto body = co_await http::read_optional_json<GuestRequest>(request);
        // A missing body and a body without remember_days both end as nullopt, while
        // {"remember_days":30} passes 30. The test has to come first, because reading through an
        // empty optional is undefined.
        co_return signed_in(co_await auth::sign_in_as_guest(*state, body ? body->remember_days : std::nullopt));
    };
}

ProtectedHandler logout(std::shared_ptr<AppState> state) {
    return [state](http::Request&, const auth::Claims& claims) -> awaitable<http::Response> {
        // claims.sub picks the session to forget, so nobody can name another account in the
        // request. The fixed answer is sent only if this call returns without throwing.
        co_await auth::forget_cloud_session(*state, claims.sub);
        co_return http::Response::json(200, util::to_json_text(nlohmann::ordered_json{{"signed_out", true}}));
    };
}

// Answers with the service's own record through json_answer, so the reply need not have the token
// and username of a sign-in.
http::Handler register_account(std::shared_ptr<AppState> state) {
    return [state](http::Request& request) -> awaitable<http::Response> {
        auto body = co_await http::read_json<RegisterRequest>(request);
        co_return json_answer(co_await auth::register_account(*state, std::move(body.email), std::move(body.password)));
    };
}

// Proving the address also signs the user in: the answer is a LoginResponse, which is why the body
// carries remember_days.
http::Handler verify_email(std::shared_ptr<AppState> state) {
    return [state](http::Request& request) -> awaitable<http::Response> {
        auto body = co_await http::read_json<EmailCodeRequest>(request);
        co_return signed_in(
            co_await auth::verify_email(*state, std::move(body.email), std::move(body.code), body.remember_days));
    };
}

http::Handler verify_login_code(std::shared_ptr<AppState> state) {
    return [state](http::Request& request) -> awaitable<http::Response> {
        auto body = co_await http::read_json<EmailCodeRequest>(request);
        co_return signed_in(
            co_await auth::verify_login_code(*state, std::move(body.email), std::move(body.code), body.remember_days));
    };
}

// Ends in signed_in too, so a client whose reset succeeds gets its token at once and needs no
// login call afterwards.
http::Handler confirm_password_reset(std::shared_ptr<AppState> state) {
    return [state](http::Request& request) -> awaitable<http::Response> {
        auto body = co_await http::read_json<ResetPasswordRequest>(request);
        co_return signed_in(co_await auth::confirm_password_reset(*state, std::move(body.email), std::move(body.code),
                                                                  std::move(body.password), body.remember_days));
    };
}

// The routes that only have the service mail a code.
http::Handler request_mail(std::shared_ptr<AppState> state, cloud::MailRequest kind) {
    // kind is copied into the closure, so the three handlers made in auth_routes run the same code
    // while each keeps its own kind.
    return [state, kind](http::Request& request) -> awaitable<http::Response> {
        auto body = co_await http::read_json<EmailRequest>(request);
        co_return json_answer(co_await cloud::request_mail(*state, kind, std::move(body.email)));
    };
}

// Takes no claims, so a client can ask whether to offer Google sign-in before anyone has signed
// in.
http::Handler google_config(std::shared_ptr<AppState> state) {
    return [state](http::Request&) -> awaitable<http::Response> {
        const bool enabled = co_await cloud::google_sign_in_enabled(*state);
        co_return json_answer(nlohmann::ordered_json{{"enabled", enabled}});
    };
}

// First of three steps. This one hands out a nonce and a URL, google_desktop_complete takes the
// nonce back with a token or an error, and google_desktop_poll asks for the outcome by the same
// nonce. remember_days can be given only here, as the two later queries have no such key.
http::Handler google_desktop_begin(std::shared_ptr<AppState> state) {
    return [state](http::Request& request) -> awaitable<http::Response> {
        const auto body = co_await http::read_optional_json<GuestRequest>(request);
        const auto start = auth::begin_google_sign_in(*state, body ? body->remember_days : std::nullopt);
        co_return json_answer(nlohmann::ordered_json{{"nonce", start.nonce}, {"url", start.url}});
    };
}

// Answers with an HTML page where the other handlers of this unit answer with JSON, so a program
// that follows the sign-in has to use the poll to learn its outcome.
http::Handler google_desktop_complete(std::shared_ptr<AppState> state) {
    return [state](http::Request& request) -> awaitable<http::Response> {
        auto query = http::read_query<GoogleCallbackQuery>(request);
        std::string page = co_await auth::complete_google_sign_in(*state, std::move(query.nonce),
                                                                  std::move(query.token), std::move(query.error));
        co_return http::Response::text(200, std::move(page), "text/html; charset=utf-8");
    };
}

http::Handler google_desktop_poll(std::shared_ptr<AppState> state) {
    return [state](http::Request& request) -> awaitable<http::Response> {
        const auto query = http::read_query<GooglePollQuery>(request);
        // The call is not awaited, so the handler answers with the state of the moment and does
        // not wait for the sign-in to finish; a client has to ask again.
        co_return json_answer(auth::poll_google_sign_in(*state, query.nonce));
    };
}

} // namespace

// The prefix is empty because the rows carry full paths. A factory's return type decides whether
// its route gets claims: logout, change_password and renew return a ProtectedHandler, the rest a
// plain Handler. The operation name is separate from the function name: "register" belongs to
// register_account, since register is a C++ keyword and can't name a function.
Family auth_routes(const std::shared_ptr<AppState>& state) {
    return {"",
            {
                {"POST", "/api/auth/login", "login", login(state)},
                {"POST", "/api/auth/register", "register", register_account(state)},
                {"POST", "/api/auth/guest", "guest", guest(state)},
                {"POST", "/api/auth/logout", "logout", logout(state)},
                {"POST", "/api/auth/change-password", "change_password", change_password(state)},
                {"POST", "/api/auth/renew", "renew", renew(state)},
                {"POST", "/api/auth/verify-email", "verify_email", verify_email(state)},
                {"POST", "/api/auth/resend-verification", "resend_verification",
                 request_mail(state, cloud::MailRequest::verification)},
                {"POST", "/api/auth/login-code/request", "request_login_code",
                 request_mail(state, cloud::MailRequest::login_code)},
                {"POST", "/api/auth/login-code/verify", "verify_login_code", verify_login_code(state)},
                {"POST", "/api/auth/password-reset/request", "request_password_reset",
                 request_mail(state, cloud::MailRequest::password_reset)},
                {"POST", "/api/auth/password-reset/confirm", "confirm_password_reset", confirm_password_reset(state)},
                {"GET", "/api/auth/google/config", "google_config", google_config(state)},
                {"POST", "/api/auth/google/desktop-begin", "google_desktop_begin", google_desktop_begin(state)},
                {"GET", "/api/auth/google/desktop-complete", "google_desktop_complete", google_desktop_complete(state)},
                {"GET", "/api/auth/google/desktop-poll", "google_desktop_poll", google_desktop_poll(state)},
            }};
}

} // namespace routes
} // namespace corvila
