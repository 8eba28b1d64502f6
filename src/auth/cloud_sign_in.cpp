/*
 * Ties a cloud account to a local user row and opens a local session for it. The cloud token is
 * first used to ask for the account, whose name and e-mail then find the row. A missing row is
 * created and an existing one brought up to date, after which both paths meet again to store the
 * cloud token and issue the session token.
 */
#include "auth/cloud_sign_in.hpp"

#include "auth/cloud_sessions.hpp"
#include "auth/guest.hpp"
#include "auth/hashing.hpp"
#include "auth/random_text.hpp"
#include "auth/token.hpp"
#include "auth/user.hpp"
#include "auth/user_rows.hpp"
#include "cloud/client.hpp"
#include "cloud/direct.hpp"
#include "http/client.hpp"
#include "state/app_state.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace corvila::auth {

namespace {

struct CloudAccount {
    std::string username;
    std::optional<std::string> email;
};

awaitable<CloudAccount> account_of(const AppState& state, const std::string& cloud_token) {
    // Named first: g++ 12 mishandles temporaries inside a co_await expression.
    std::string url = cloud::cloud_base(state) + "/auth/me";
    std::optional<std::string> bearer = cloud_token;
    std::optional<nlohmann::ordered_json> no_body;
    cloud::DirectAnswer answer;
    // Only a failed exchange is caught here. A refusal by the service arrives as an ordinary
    // answer and is dealt with below.
    try {
        answer = co_await cloud::cloud_call(std::move(url), std::move(bearer), std::move(no_body));
    } catch (const http::HttpClientError&) {
        throw cloud::cloud_unreachable();
    }
    // Checked before the body, so any status that is not a success, 500 as much as 401, is
    // reported as a rejection.
    if (!answer.ok()) throw AppError::unauthorized("the cloud rejected the sign-in");
    if (!answer.body) throw AppError::internal(answer.error);
    nlohmann::ordered_json me;
    try {
        me = nlohmann::ordered_json::parse(*answer.body);
    } catch (const nlohmann::json::exception& e) {
        throw AppError::internal(e.what());
    }
    CloudAccount account{.username = cloud::cloud_field(me, "username"), .email = std::nullopt};
    // The e-mail is optional: a null or a number counts as none and does not fail the sign-in,
    // unlike a missing user name.
    if (me.is_object() && me.contains("email") && me["email"].is_string())
        account.email = me["email"].get<std::string>();
    co_return account;
}

} // namespace

awaitable<LoginResponse> complete_cloud_sign_in(AppState& state, const nlohmann::ordered_json& answer,
                                                std::optional<std::string> password,
                                                std::optional<std::int64_t> remember_days) {
    const std::string cloud_token = cloud::cloud_field(answer, "token");
    const CloudAccount account = co_await account_of(state, cloud_token);
    const std::string now = util::now_rfc3339();

    std::optional<std::string_view> email;
    // A view into account, which stays in this coroutine's frame and so outlives the lookup.
    if (account.email) email = *account.email;
    auto row = co_await find_user_by_name_or_email(state, account.username, email);
    std::string id;
    if (!row) {
        // Named first: g++ 12 destroys a conditional's temporary twice across
        // co_await.
        std::string secret = password ? *password : random_alphanumeric(32);
        // Only the hash goes into the row. A random secret is shown to nobody, so such a row has
        // no password that its user could type.
        std::string hash = co_await hash_password_async(std::move(secret));
        User user{.id = util::new_uuid_v4(),
                  .username = account.username,
                  .password_hash = std::move(hash),
                  .email = account.email,
                  .created_at = now,
                  .email_verified = 1,
                  .google_sub = std::nullopt};
        // Copied now, because the user is moved into the insert.
        id = user.id;
        co_await insert_user(state, std::move(user));
    } else {
        id = row->id;
        // The guest row keeps its marker: the guest account never gets a password.
        if (password && row->username != GUEST_USERNAME) {
            std::string hash = co_await hash_password_async(*password);
            co_await set_password_hash(state, id, std::move(hash));
        }
        // Fills a gap only: an e-mail already in the row stays, even when the cloud reports
        // another one.
        if (!row->email && account.email) co_await set_email(state, id, *account.email);
    }
    // Read again so that both branches go on from the stored row. Its name can differ from the
    // cloud's: a row "local1" found by the e-mail of "cloud1" gets a session for "local1".
    const User user = co_await load_user(state, id);
    co_await auth::store_cloud_session(state, user.id, cloud_token, remember_days);
    co_return LoginResponse{issue_session_token(user.id, user.username, state.jwt_secret, remember_days),
                            user.username};
}

} // namespace corvila::auth
