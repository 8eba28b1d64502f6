/*
 * Handles registration and the three sign-ins that rest on an e-mailed code, each by a post to the
 * cloud. Registration keeps its password in pending_registrations under the address that the cloud
 * answered with, and verify_email later takes it out by the address that was typed. The code
 * checks share check_code and end in complete_cloud_sign_in, which makes the local session.
 * Verification and password reset can hand it a password for the local hash, while a login code
 * never does.
 */
#include "auth/email_sign_in.hpp"

#include "auth/cloud_sign_in.hpp"
#include "cloud/client.hpp"
#include "fs/text.hpp"
#include "state/app_state.hpp"
#include "util/utf8.hpp"

#include <openssl/crypto.h>

namespace corvila::auth {

namespace {

using Json = nlohmann::ordered_json;

// Kept passwords leave no copy behind in the map's freed memory.
void wipe(std::string& secret) {
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
    // away. The string keeps its length; only its bytes are overwritten.
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

// How a verification finds the password kept under the service's spelling.
std::string registration_key(const std::string& email) {
    // Works from the inside out: invalid UTF-8 is replaced, the ends are trimmed, then the case is
    // lowered, so " AbC " becomes "abc". Registration stores the service's spelling unchanged, so
    // the two meet only where that spelling is already in this form.
    return fs::unicode_lower(util::trim_unicode_whitespace(util::lossy_utf8(email)));
}

std::optional<std::string> take_pending_password(AppState& state, const std::string& key) {
    // An unknown key gives an empty result and no error; the sign-in then goes on without a
    // password.
    return state.pending_registrations.with([&](std::map<std::string, std::string>& pending) {
        std::optional<std::string> password;
        if (auto it = pending.find(key); it != pending.end()) {
            // Copied before the wipe, which overwrites the kept string in place.
            password = it->second;
            wipe(it->second);
            pending.erase(it);
        }
        return password;
    });
}

// The service's check of an e-mailed code: {"email","code",[password,]"remember_days"},
// values as typed, remember_days null when none was given.
awaitable<Json> check_code(AppState& state, std::string path, std::string email, std::string code,
                           std::optional<std::string> password, std::optional<std::int64_t> remember_days) {
    Json body{{"email", std::move(email)}, {"code", std::move(code)}};
    if (password) body["password"] = std::move(*password);
    // Both arms are Json because the conditional needs one common type.
    body["remember_days"] = remember_days ? Json(*remember_days) : Json(nullptr);
    co_return co_await cloud::cloud_post(state, std::move(path), std::move(body));
}

} // namespace

awaitable<Json> register_account(AppState& state, std::string email, std::string password) {
    // The password is copied, as it is still needed once the cloud has answered. The e-mail can be
    // moved, since the key comes from the answer.
    Json body{{"email", std::move(email)}, {"password", password}};
    // Named first: g++ 12 mishandles temporaries inside a co_await expression.
    std::string path = "/auth/register";
    Json answer = co_await cloud::cloud_post(state, std::move(path), std::move(body));
    // Without a string "email" in the answer nothing is kept, but the answer is still returned.
    if (answer.is_object()) {
        auto it = answer.find("email");
        if (it != answer.end() && it->is_string()) {
            std::string key = it->get<std::string>();
            state.pending_registrations.with([&](std::map<std::string, std::string>& pending) {
                // A new key starts as an empty string, which wipe skips. On a repeated
                // registration the earlier password is wiped before the assignment, which could
                // otherwise release its buffer with the text still in it.
                std::string& kept = pending[std::move(key)];
                wipe(kept);
                kept = password;
            });
        }
    }
    wipe(password);
    co_return answer;
}

awaitable<LoginResponse> verify_email(AppState& state, std::string email, std::string code,
                                      std::optional<std::int64_t> remember_days) {
    // Worked out first, because the e-mail is moved into the check below.
    const std::string key = registration_key(email);
    std::string path = "/auth/verify-email";
    std::optional<std::string> no_password;
    // A refused code throws here, before the kept password is taken, so another try can still find
    // it.
    const Json answer = co_await check_code(state, std::move(path), std::move(email), std::move(code),
                                            std::move(no_password), remember_days);
    // Taken out before the sign-in and never put back, even when it fails.
    std::optional<std::string> password = take_pending_password(state, key);
    co_return co_await complete_cloud_sign_in(state, answer, std::move(password), remember_days);
}

awaitable<LoginResponse> verify_login_code(AppState& state, std::string email, std::string code,
                                           std::optional<std::int64_t> remember_days) {
    std::string path = "/auth/login-code/verify";
    std::optional<std::string> no_password;
    const Json answer =
        co_await check_code(state, std::move(path), std::move(email), std::move(code), no_password, remember_days);
    // The empty password leaves the hash of an existing row as it is.
    co_return co_await complete_cloud_sign_in(state, answer, std::move(no_password), remember_days);
}

awaitable<LoginResponse> confirm_password_reset(AppState& state, std::string email, std::string code,
                                                std::string password, std::optional<std::int64_t> remember_days) {
    std::string path = "/auth/password-reset/confirm";
    // Needed twice: check_code gets a copy, and the original then goes to the sign-in, so the
    // local hash changes only after the cloud has accepted the code.
    std::optional<std::string> new_password = password;
    const Json answer =
        co_await check_code(state, std::move(path), std::move(email), std::move(code), new_password, remember_days);
    co_return co_await complete_cloud_sign_in(state, answer, std::move(new_password), remember_days);
}

} // namespace corvila::auth
