#pragma once
// Calls to a paired device's peer API: its stored address and token, one rediscovery and
// retry when nothing answers there, and its answers turned into local results.
#include "error/app_error.hpp"
#include "http/client.hpp"
#include "runtime/asio.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvila {
struct AppState;
}

namespace corvila::peer {

// The total time-out of JSON calls and probes; content and uploads have none.
inline constexpr std::chrono::milliseconds DEVICE_CALL_TIMEOUT{5000};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct PairedDevice {
    std::string ip;
    std::int64_t port = 0;
    std::string token;
};

// A device's answer with its body read whole, or the text of what cut the body off.
struct DeviceResponse {
    int status = 0;
    http::Headers headers;
    std::string body;
    std::optional<std::string> body_error;
};

// Nothing answered: refused, timed out, reset or closed before a whole head came.
struct TransportFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// NotFound "device is not paired".
awaitable<PairedDevice> lookup_paired_device(AppState& state, std::string device_id);
// Stores now as the device's last contact; a failure is ignored.
awaitable<void> touch_paired_device(AppState& state, std::string device_id);

// The request at one address, blocking: url, bearer header and the path's query, for
// the caller to complete.
http::HttpClient::Exchange device_exchange(const PairedDevice& device, std::string_view path, const QueryPairs& query);
// Runs `exchange` (blocking); TransportFailure when no answer's head arrived, else the
// client's errors after the head as they are.
http::HttpResponse exchange_once(const http::HttpClient& client, http::HttpClient::Exchange exchange);

// The two-attempt rule every call follows: `attempt` at the stored address; after a
// TransportFailure the device is rediscovered (its error passes on) and `attempt` runs
// once more at the new address, whose TransportFailure becomes Internal "device found
// on the network but didn't respond: {}". A first-attempt answer touches the device.
awaitable<void> with_device_attempts(AppState& state, const std::string& device_id,
                                     const std::function<awaitable<void>(const PairedDevice&)>& attempt);

// GET `path` with `query`, the answer read whole; `timeout` unset: none.
awaitable<DeviceResponse> call_paired_device(AppState& state, std::string device_id, std::string path, QueryPairs query,
                                             std::optional<std::chrono::milliseconds> timeout);
// POST `path` with `body` as JSON, 5 s in all.
awaitable<DeviceResponse> post_json_to_device(AppState& state, std::string device_id, std::string path,
                                              nlohmann::ordered_json body);

// The AppError of an answer whose body failed or whose status is not 2xx; none for a
// readable 2xx answer.
std::optional<AppError> device_answer_error(const DeviceResponse& response);

AppError unexpected_device_response(const std::string& detail);

// The 2xx body read by `read` (which throws on a body that doesn't fit), or the
// answer's AppError; Internal "unexpected response from device: {}" for a misfit.
template <typename Read> auto read_device_json(const DeviceResponse& response, Read read) {
    if (auto error = device_answer_error(response)) throw *error;
    try {
        return read(std::string_view(response.body));
    } catch (const std::exception& e) {
        throw unexpected_device_response(e.what());
    }
}
// A JSON list of strings.
std::vector<std::string> read_string_list(std::string_view json);

// GET /roots at that address, 5 s: true for a 2xx answer. Blocking; no rediscovery.
bool probe_paired_device(const http::HttpClient& client, const PairedDevice& device);

} // namespace corvila::peer
