/*
 * Signs in with a password, trying the local account first and the cloud second. A local match
 * yields a session token at once and starts the cloud connection without waiting for it. Otherwise
 * the typed name and password go to the service, and complete_cloud_sign_in turns its answer into
 * the local session.
 */
#include "auth/login.hpp"

#include "auth/cloud_connect.hpp"
#include "auth/cloud_sign_in.hpp"
#include "auth/hashing.hpp"
#include "auth/token.hpp"
#include "auth/user.hpp"
#include "cloud/client.hpp"
#include "error/app_error.hpp"
#include "state/app_state.hpp"
#include "util/utf8.hpp"

namespace corvila::auth {

namespace {

// Without a cloud, an unknown account and a wrong password both end here, so the answer does not
// tell which it was.
AppError bad_credentials() { return AppError::unauthorized("invalid email or password"); }

} // namespace

awaitable<LoginResponse> login(std::shared_ptr<AppState> state, std::string identifier, std::string password,
                               std::optional<std::int64_t> remember_days) {
    const std::string name(util::trim_unicode_whitespace(identifier));
    // A view into `name`, which lives in this coroutine's frame and so outlasts the look-up. The
    // same text is tried as user name and as e-mail.
    std::optional<std::string_view> email = name;
    const auto row = co_await find_user_by_name_or_email(*state, name, email);
    bool verified = false;
    // The password is copied, not moved, since the cloud steps below still need it.
    if (row) verified = co_await verify_password_async(password, row->password_hash);
    if (verified) {
        auto executor = co_await asio::this_coro::executor;
        // Takes the shared pointer to the state, as the background work can outlast this request.
        auth::start_connect_cloud_session(executor, state, row->id, row->username, password, remember_days);
        co_return LoginResponse{issue_session_token(row->id, row->username, state->jwt_secret, remember_days),
                                row->username};
    }
    if (!state->cloud_base_url) throw bad_credentials();

    nlohmann::ordered_json body{{"username", name}, {"password", password}, {"remember_days", nullptr}};
    if (remember_days) body["remember_days"] = *remember_days;
    nlohmann::ordered_json answer;
    try {
        // Named first: g++ 12 mishandles temporaries inside a co_await expression.
        std::string path = "/auth/login";
        answer = co_await cloud::cloud_post(*state, std::move(path), std::move(body));
    } catch (const AppError& e) {
        // A local account whose password did not fit is not told the cloud is down.
        if (row && e.kind() == AppError::Kind::Relayed && e.status() == 503) throw bad_credentials();
        throw;
    }
    std::optional<std::string> typed = std::move(password);
    co_return co_await complete_cloud_sign_in(*state, answer, std::move(typed), remember_days);
}

} // namespace corvila::auth
