#pragma once
// The cloud account service, reached at the configured base URL.
#include "error/app_error.hpp"
#include "runtime/asio.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvila {
struct AppState;
}

namespace corvila::cloud {

// How long one call to the service may take, connecting included.
inline constexpr std::chrono::milliseconds CLOUD_TIMEOUT{15000};

// 503 when no base URL is configured.
AppError cloud_not_configured();
// 503 when a request was not sent or got no answer; callers that send their own
// requests answer with it too.
AppError cloud_unreachable();

// The configured base URL without trailing "/"; throws cloud_not_configured without one.
std::string cloud_base(const AppState& state);

// POSTs `body` as JSON to base + `path` (a path that begins with "/") on a client of
// its own. A 2xx answer gives its JSON, {} when the body is empty or not JSON; any
// other status throws AppError::relayed with that status (502 outside 100-999) and the
// same JSON, key order kept. Nothing sent or no answer: a WARN and cloud_unreachable.
// `timeout` is for tests.
awaitable<nlohmann::ordered_json> cloud_post(const AppState& state, std::string path, nlohmann::ordered_json body,
                                             std::chrono::milliseconds timeout = CLOUD_TIMEOUT);

// What an answer of the service means, body read or not (`body` nullopt): the JSON of
// a 2xx answer, {} when the body is empty or not JSON; else throws AppError::relayed
// with that status, or 502 for one outside 100-999, and the same JSON.
nlohmann::ordered_json cloud_answer(int status, const std::optional<std::string>& body);

// The string member `name` of a cloud answer; throws AppError::internal
// "cloud response is missing `name`" when the answer is no object or the member is
// absent or not a string.
std::string cloud_field(const nlohmann::ordered_json& value, std::string_view name);

} // namespace corvila::cloud
