/*
 * Posts one input line to the app and turns the outcome into at most one output line. The id is
 * taken from the line first, because the line is then moved into the HTTP request and an error
 * reply needs the id. A 2xx body passes through trimmed; other statuses and exceptions become
 * JSON-RPC errors, which are dropped when the line had no id.
 */
#include "mcp/forward.hpp"

#include "http/status.hpp"
#include "mcp/jsonrpc_error.hpp"
#include "runtime/co_blocking.hpp"
#include "util/utf8.hpp"

namespace corvila::mcp {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view NOT_RUNNING = "Corvila isn't running - open the Corvila app, then try again";
constexpr std::string_view SETUP_HINT = " - set up the Claude app again in Corvila (account menu → Connect Claude)";

// Text that doesn't parse, or isn't an object, counts as having no id. An explicit "id": null does
// count as one and is echoed back.
std::optional<Json> request_id(std::string_view line) {
    Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (request.is_object()) {
        if (auto it = request.find("id"); it != request.end()) return *it;
    }
    return std::nullopt;
}

// The app's own "error" string is preferred; a body of any other shape falls back to the status
// text.
std::string http_error_message(int status, const std::string& body) {
    Json answer = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    std::string message;
    if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
        message = answer["error"].get<std::string>();
    } else {
        message = "Corvila answered " + http::status_text(status);
    }
    if (status == 401) message += SETUP_HINT;
    return message;
}

// No value means nothing is written, as for a 2xx answer with a blank body.
std::optional<std::string> output_for(const std::optional<Json>& id, int status, std::string_view raw_body) {
    // Read as text: ill-formed sequences become U+FFFD.
    std::string body = util::lossy_utf8(raw_body);
    if (status >= 200 && status <= 299) {
        std::string_view trimmed = util::trim_unicode_whitespace(body);
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }
    return jsonrpc_error_reply(id, http_error_message(status, body));
}

} // namespace

awaitable<void> forward_bridge_request(std::string line, const BridgeSettings& settings) {
    std::optional<Json> id = request_id(line);
    std::optional<std::string> output;
    try {
        http::Headers headers = {
            {"content-type", "application/json"},
            {"accept", "application/json, text/event-stream"},
            {"authorization", settings.authorization},
        };
        http::HttpResponse response =
            co_await settings.client.request_async("POST", settings.endpoint, std::move(headers), std::move(line));
        output = output_for(id, response.status, response.body);
    } catch (const http::HttpClientError& e) {
        // A known status is tried first, so a 401 whose body was lost still gets the setup hint.
        if (e.answered_status()) {
            // The answer's head arrived and its body didn't: an empty body.
            output = output_for(id, *e.answered_status(), "");
        } else if (e.is_connect()) {
            output = jsonrpc_error_reply(id, NOT_RUNNING);
        } else {
            output = jsonrpc_error_reply(id, std::string("couldn't reach Corvila: ") + e.what());
        }
    } catch (const std::exception& e) {
        output = jsonrpc_error_reply(id, std::string("couldn't reach Corvila: ") + e.what());
    }
    if (output) {
        // Writing can block on the lock or the descriptor, so it runs through co_blocking.
        co_await co_blocking([&] { settings.output.write_line(*output); });
    }
}

} // namespace corvila::mcp
