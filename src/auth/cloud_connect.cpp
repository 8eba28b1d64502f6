/*
 * Posts a user name and password to the cloud's login path and hands the token from the answer to
 * store_cloud_session. Transport, status, body and token are checked in that order, and a failed
 * check logs a line and ends the coroutine, so only a string token is ever stored.
 */
#include "auth/cloud_connect.hpp"

#include "auth/cloud_sessions.hpp"
#include "cloud/direct.hpp"
#include "http/client.hpp"
#include "http/status.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

#include <nlohmann/json.hpp>

namespace corvila::auth {

namespace {

const log::Target LOG{"qx_corvila_lib::cloud"};

} // namespace

awaitable<void> connect_cloud_session(std::shared_ptr<AppState> state, std::string user_id, std::string username,
                                      std::string password, std::optional<std::int64_t> remember_days) {
    if (!state->cloud_base_url) co_return;
    // The remember_days key is sent even when no value was given: it stays null then, while 30
    // replaces the null with 30.
    nlohmann::ordered_json body{{"username", username}, {"password", password}, {"remember_days", nullptr}};
    if (remember_days) body["remember_days"] = *remember_days;

    // Named first: g++ 12 mishandles temporaries inside a co_await expression.
    std::string url = cloud::cloud_base(*state) + "/auth/login";
    std::optional<std::string> no_bearer;
    std::optional<nlohmann::ordered_json> json = std::move(body);
    cloud::DirectAnswer answer;
    try {
        answer = co_await cloud::cloud_call(std::move(url), std::move(no_bearer), std::move(json));
    } catch (const http::HttpClientError& e) {
        LOG.warn("couldn't reach the cloud server: {}", e.what());
        co_return;
    }
    if (!answer.ok()) {
        LOG.info("cloud login failed ({}) for local user {} - not connected until "
                 "the next sign-in",
                 http::status_text(answer.status), user_id);
        co_return;
    }
    nlohmann::ordered_json value;
    try {
        // An answer without a body carries its reason in error. Throwing it here lets the one
        // catch below handle both a body that could not be read and one that is not JSON.
        if (!answer.body) throw std::runtime_error(answer.error);
        value = nlohmann::ordered_json::parse(*answer.body);
    } catch (const std::exception& e) {
        LOG.warn("cloud login response wasn't valid JSON: {}", e.what());
        co_return;
    }
    // The order matters: operator[] throws on a value such as an array and would insert a null for
    // a missing key, so both cases are ruled out before it is used.
    if (!value.is_object() || !value.contains("token") || !value["token"].is_string()) {
        LOG.warn("cloud login response had no token");
        co_return;
    }
    // A local copy, since store_cloud_session takes it by reference and the reference must hold
    // until that coroutine is done.
    const std::string token = value["token"].get<std::string>();
    co_await store_cloud_session(*state, user_id, token, remember_days);
    LOG.info("connected to the cloud server for local user {}", user_id);
}

void start_connect_cloud_session(asio::any_io_executor executor, std::shared_ptr<AppState> state, std::string user_id,
                                 std::string username, std::string password,
                                 std::optional<std::int64_t> remember_days) {
    // The task can outlive the caller, so the state pointer and the strings are moved into it
    // rather than referred to.
    spawn_detached(executor,
                   connect_cloud_session(std::move(state), std::move(user_id), std::move(username), std::move(password),
                                         remember_days),
                   "cloud connect");
}

} // namespace corvila::auth
