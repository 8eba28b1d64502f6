/*
 * Sends one request to the cloud service and reports the outcome as a DirectAnswer. The presence
 * of `json` decides both the method and the body, and the client lives in the coroutine frame
 * until the answer is in.
 */
#include "cloud/direct.hpp"

#include "http/client.hpp"

namespace corvila::cloud {

awaitable<DirectAnswer> cloud_call(std::string url, std::optional<std::string> bearer,
                                   std::optional<nlohmann::ordered_json> json, std::chrono::milliseconds timeout) {
    const http::HttpClient client(http::HttpClientOptions{.timeout = timeout});
    // Named first: g++ 12 cannot keep temporaries across the co_await below.
    std::string method = json ? "POST" : "GET";
    http::Headers headers;
    if (bearer) headers.emplace_back("authorization", "Bearer " + *bearer);
    std::string text;
    if (json) {
        headers.emplace_back("content-type", "application/json");
        text = json->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    DirectAnswer answer;
    try {
        auto response =
            co_await client.request_async(std::move(method), std::move(url), std::move(headers), std::move(text));
        answer.status = response.status;
        answer.body = std::move(response.body);
    } catch (const http::HttpClientError& e) {
        // Without a status nothing answered, and the exception goes on to the caller. With one,
        // `body` stays nullopt, which tells a broken transfer from an empty body.
        if (!e.answered_status()) throw;
        answer.status = *e.answered_status();
        answer.error = e.what();
    }
    co_return answer;
}

} // namespace corvila::cloud
