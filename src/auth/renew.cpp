/*
 * Extends a signed-in user's session, in the cloud where possible and locally in any case.
 * renew_session looks up the user's cloud token, has renewed_cloud_token trade it for a new one
 * and swaps the stored session; when that gives nothing, it logs a warning and goes on. The claims
 * are taken as they are, so the caller must have verified them first.
 */
#include "auth/renew.hpp"

#include "auth/cloud_sessions.hpp"
#include "cloud/client.hpp"
#include "cloud/direct.hpp"
#include "http/client.hpp"
#include "log/log.hpp"
#include "state/app_state.hpp"

namespace corvila::auth {

namespace {

const log::Target LOG{"qx_corvila_lib::auth"};

// The new cloud token, or nullopt for any failure: not sent, another status, a
// body that is not JSON or has no string "token".
awaitable<std::optional<std::string>> renewed_cloud_token(const AppState& state, std::string cloud_token,
                                                          std::optional<std::int64_t> remember_days) {
    nlohmann::ordered_json body{{"remember_days", nullptr}};
    if (remember_days) body["remember_days"] = *remember_days;
    // Named first: g++ 12 mishandles temporaries inside a co_await expression.
    std::string url = cloud::cloud_base(state) + "/auth/renew";
    std::optional<std::string> bearer = std::move(cloud_token);
    std::optional<nlohmann::ordered_json> json = std::move(body);
    try {
        auto answer = co_await cloud::cloud_call(std::move(url), std::move(bearer), std::move(json));
        if (!answer.ok() || !answer.body) co_return std::nullopt;
        // With exceptions switched off, bad JSON gives a discarded value, which is not an object
        // and so ends in nullopt.
        auto value = nlohmann::ordered_json::parse(*answer.body, nullptr, false);
        // The order matters: indexing a value that is neither object nor null would throw, and
        // indexing a missing key would insert null.
        if (value.is_object() && value.contains("token") && value["token"].is_string())
            co_return value["token"].get<std::string>();
    } catch (const http::HttpClientError&) {}
    co_return std::nullopt;
}

} // namespace

awaitable<LoginResponse> renew_session(AppState& state, const Claims& claims,
                                       std::optional<std::int64_t> remember_days) {
    std::optional<std::string> cloud_token;
    // Copied out under the lock of `with`, so the request below does not hold up other users of
    // the map.
    state.cloud_tokens.with([&](auto& tokens) {
        if (auto it = tokens.find(claims.sub); it != tokens.end()) cloud_token = it->second;
    });
    if (cloud_token && state.cloud_base_url) {
        auto renewed = co_await renewed_cloud_token(state, std::move(*cloud_token), remember_days);
        if (renewed) {
            // Runs only with the new token in hand, so a failed renewal leaves the current session
            // in place. Both calls name the same user, hence forgetting comes before storing.
            co_await auth::forget_cloud_session(state, claims.sub);
            co_await auth::store_cloud_session(state, claims.sub, *renewed, remember_days);
        } else {
            LOG.warn("couldn't renew the cloud session - keeping the current one");
        }
    }
    // Reached without a cloud token, without a cloud and after a failed renewal alike, so a user
    // who is offline still gets a new local session.
    co_return LoginResponse{issue_session_token(claims.sub, claims.username, state.jwt_secret, remember_days),
                            claims.username};
}

} // namespace corvila::auth
