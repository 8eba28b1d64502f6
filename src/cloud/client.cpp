#include "cloud/client.hpp"

#include "http/client.hpp"
#include "log/log.hpp"
#include "state/app_state.hpp"

#include <optional>

namespace corvila::cloud {

namespace {

const log::Target LOG{"qx_corvila_lib::cloud"};

AppError service_unavailable(const char* error, const char* code) {
    return AppError::relayed(503, nlohmann::ordered_json{{"error", error}, {"code", code}});
}

// An unreadable or empty body counts as {}: callers that need a field then fail on it.
nlohmann::ordered_json parse_answer(const std::string& body) {
    if (body.empty()) return nlohmann::ordered_json::object();
    auto value = nlohmann::ordered_json::parse(body, nullptr, false);
    return value.is_discarded() ? nlohmann::ordered_json::object() : value;
}

} // namespace

AppError cloud_not_configured() {
    return service_unavailable("no Corvila cloud server is configured for this app (cloud.toml) - accounts can't be "
                               "created or verified",
                               "cloud_not_configured");
}

AppError cloud_unreachable() {
    return service_unavailable("can't reach the Corvila cloud - check your internet connection and try again",
                               "cloud_unreachable");
}

nlohmann::ordered_json cloud_answer(int status, const std::optional<std::string>& body) {
    auto value = body ? parse_answer(*body) : nlohmann::ordered_json::object();
    if (status >= 200 && status <= 299) return value;
    // libcurl itself refuses such status lines today; the rule holds whatever reads them.
    const unsigned relayed = status >= 100 && status <= 999 ? static_cast<unsigned>(status) : 502;
    throw AppError::relayed(relayed, std::move(value));
}

std::string cloud_base(const AppState& state) {
    if (!state.cloud_base_url) throw cloud_not_configured();
    std::string base = *state.cloud_base_url;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

awaitable<nlohmann::ordered_json> cloud_post(const AppState& state, std::string path, nlohmann::ordered_json body,
                                             std::chrono::milliseconds timeout) {
    std::string url = cloud_base(state) + path;
    // A client per call: nothing about the service outlives one request.
    const http::HttpClient client(http::HttpClientOptions{.timeout = timeout});
    std::optional<int> answered_status;
    http::HttpResponse response;
    // Named first: g++ 12 cannot keep literal temporaries across this co_await.
    std::string method = "POST";
    http::Headers headers{{"content-type", "application/json"}};
    std::string text = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    try {
        response =
            co_await client.request_async(std::move(method), std::move(url), std::move(headers), std::move(text));
    } catch (const http::HttpClientError& e) {
        // A status line that came before the transfer broke is an answer whose body
        // could not be read.
        if (!e.answered_status()) {
            LOG.warn("cloud request {} failed: {}", path, e.what());
            throw cloud_unreachable();
        }
        answered_status = e.answered_status();
    }
    if (answered_status) co_return cloud_answer(*answered_status, std::nullopt);
    co_return cloud_answer(response.status, response.body);
}

std::string cloud_field(const nlohmann::ordered_json& value, std::string_view name) {
    if (value.is_object()) {
        auto it = value.find(name);
        if (it != value.end() && it->is_string()) return it->get<std::string>();
    }
    throw AppError::internal("cloud response is missing `" + std::string(name) + "`");
}

} // namespace corvila::cloud
