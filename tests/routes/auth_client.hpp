#pragma once
// Requests and database looks for the sign-in route tests.
#include "log/capture.hpp"
#include "log/log.hpp"
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvila::test {

using Json = nlohmann::ordered_json;

// POST of `body` as application/json, with "authorization: Bearer <token>" when
// given.
RawResponse post_json(const BackendFixture& backend, const std::string& target, const std::string& body,
                      const std::string& token = {});

// GET of `target`.
RawResponse get(const BackendFixture& backend, const std::string& target);

// POST /api/auth/login.
RawResponse sign_in(const BackendFixture& backend, const std::string& username, const std::string& password,
                    const Json& remember_days = nullptr);

// The "token" of a 200 answer; fails the test otherwise.
std::string token_of(const RawResponse& response);

// Seconds from now to the `exp` of a session token.
std::int64_t lifetime_of(const std::string& token);

// A local account with a real password hash; its id.
std::string add_user(const BackendFixture& backend, const std::string& username,
                     const std::optional<std::string>& email, const std::string& password);

// One value of the back end's database, NULL as nullopt.
std::optional<std::string> db_text(const BackendFixture& backend, const std::string& sql);

// Polls `done` for up to 10 s.
bool eventually(const std::function<bool()>& done);

// Waits up to 10 s for an event of `target` whose message starts with `prefix`;
// its message, or nullopt. Waiting on the last line of a background task also
// lets it end before its back end stops.
std::optional<std::string> wait_for_log(const log::CaptureSink& logs, const std::string& target,
                                        const std::string& prefix);

} // namespace corvila::test
