#include "auth/change_password.hpp"

#include "auth/guest.hpp"
#include "auth/hashing.hpp"
#include "auth/user_rows.hpp"
#include "cloud/client.hpp"
#include "cloud/direct.hpp"
#include "error/app_error.hpp"
#include "http/client.hpp"
#include "state/app_state.hpp"

#include <algorithm>

namespace corvila::auth {

namespace {

AppError wrong_current_password() { return AppError::bad_request("your current password isn't right"); }

// Code points of valid UTF-8 (the body reader guarantees it): every byte that
// does not continue a sequence.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The cloud checks the current password by a fresh sign-in, then makes the
// change with the token of that sign-in, which is dropped afterwards.
awaitable<void> change_in_cloud(const AppState& state, const User& user, const std::string& current_password,
                                const std::string& new_password) {
    nlohmann::ordered_json sign_in{{"username", user.email ? *user.email : user.username},
                                   {"password", current_password}};
    nlohmann::ordered_json answer;
    try {
        // Named first: g++ 12 mishandles temporaries inside a co_await expression.
        std::string path = "/auth/login";
        answer = co_await cloud::cloud_post(state, std::move(path), std::move(sign_in));
    } catch (const AppError& e) {
        if (e.kind() == AppError::Kind::Relayed && e.status() == 401) throw wrong_current_password();
        throw;
    }
    std::optional<std::string> bearer = cloud::cloud_field(answer, "token");
    std::string url = cloud::cloud_base(state) + "/auth/change-password";
    std::optional<nlohmann::ordered_json> change{
        nlohmann::ordered_json{{"current_password", current_password}, {"new_password", new_password}}};
    cloud::DirectAnswer reply;
    try {
        reply = co_await cloud::cloud_call(std::move(url), std::move(bearer), std::move(change));
    } catch (const http::HttpClientError&) {
        throw cloud::cloud_unreachable();
    }
    if (!reply.ok()) cloud::cloud_answer(reply.status, reply.body); // throws the relayed refusal
}

} // namespace

awaitable<void> change_password(AppState& state, const Claims& claims, std::string current_password,
                                std::string new_password) {
    if (claims.username == GUEST_USERNAME) throw AppError::bad_request("the guest session has no password");
    const User user = co_await load_user(state, claims.sub);
    if (state.cloud_base_url) {
        co_await change_in_cloud(state, user, current_password, new_password);
    } else {
        const bool verified = co_await verify_password_async(current_password, user.password_hash);
        if (!verified) throw wrong_current_password();
        if (code_points(new_password) <= 6) throw AppError::bad_request("the new password is too short");
    }
    std::string hash = co_await hash_password_async(std::move(new_password));
    co_await set_password_hash(state, user.id, std::move(hash));
}

} // namespace corvila::auth
