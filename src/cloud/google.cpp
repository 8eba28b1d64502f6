/*
 * Asks the cloud service whether Google sign-in is on, and builds the address where it starts. The
 * first question goes through cloud_call and reads an unreachable service or an unusable answer as
 * no; the second only assembles text and sends nothing.
 */
#include "cloud/google.hpp"

#include "cloud/client.hpp"
#include "cloud/direct.hpp"
#include "error/app_error.hpp"
#include "http/client.hpp"
#include "http/readers/form.hpp"
#include "http/url.hpp"
#include "state/app_state.hpp"

#include <optional>

namespace corvila::cloud {

awaitable<bool> google_sign_in_enabled(const AppState& state, std::chrono::milliseconds timeout) {
    // Checked first because cloud_base throws without a URL, while here that simply means no.
    if (!state.cloud_base_url) co_return false;
    std::string url = cloud_base(state) + "/auth/google/config";
    std::optional<std::string> no_bearer;
    std::optional<nlohmann::ordered_json> no_body;
    DirectAnswer answer;
    try {
        answer = co_await cloud_call(std::move(url), std::move(no_bearer), std::move(no_body), timeout);
    } catch (const http::HttpClientError&) {
        co_return false;
    }
    if (!answer.body) co_return false;
    // Parsing without exceptions gives a discarded value for bad JSON, which is not an object and
    // so means false.
    const auto value = nlohmann::json::parse(*answer.body, nullptr, false);
    if (!value.is_object()) co_return false;
    const auto it = value.find("enabled");
    co_return it != value.end() && it->is_boolean() && it->get<bool>();
}

std::string google_start_url(const std::string& base, const std::string& return_to) {
    http::NormalizedUrl url = http::normalize_url(base + "/auth/google/start");
    // The pairs are added as text: libcurl would rewrite the escapes in lower case.
    const std::string pairs =
        (url.has_query ? "&" : "?") + http::form_encode({{"mode", "desktop"}, {"return_to", return_to}});
    const auto fragment = url.text.find('#');
    // The query has to come before a fragment: "start#a" becomes
    // "start?mode=desktop&return_to=...#a".
    url.text.insert(fragment == std::string::npos ? url.text.size() : fragment, pairs);
    return std::move(url.text);
}

} // namespace corvila::cloud
