#pragma once
// The calls to the cloud service that map their own outcomes (unlike
// cloud_post, they neither log nor relay by themselves).
#include "cloud/client.hpp"
#include "runtime/asio.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace corvila::cloud {

struct DirectAnswer {
    int status = 0;
    // nullopt when the status line came but the rest of the answer could not be
    // read; `error` then holds the client's text.
    std::optional<std::string> body;
    std::string error;

    bool ok() const { return status >= 200 && status <= 299; }
};

// One request to `url`, with "authorization: Bearer <bearer>" when given; with
// `json`, as a POST of that compact JSON, without, as a GET without body or
// content type. Throws http::HttpClientError only when nothing answered.
awaitable<DirectAnswer> cloud_call(std::string url, std::optional<std::string> bearer,
                                   std::optional<nlohmann::ordered_json> json,
                                   std::chrono::milliseconds timeout = CLOUD_TIMEOUT);

} // namespace corvila::cloud
