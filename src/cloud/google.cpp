#include "cloud/google.hpp"

#include "cloud/client.hpp"
#include "cloud/direct.hpp"
#include "error/app_error.hpp"
#include "http/client.hpp"
#include "state/app_state.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace corvila::cloud {

namespace {

// application/x-www-form-urlencoded as browsers write it: A-Z a-z 0-9 and "*-._"
// stay, a blank becomes "+", every other byte %XX.
std::string form_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[b >> 4];
            out += HEX[b & 15];
        }
    }
    return out;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(char* text) const { curl_free(text); }
};

void check(CURLUcode rc) {
    if (rc != CURLUE_OK) throw AppError::internal(curl_url_strerror(rc));
}

} // namespace

awaitable<bool> google_sign_in_enabled(const AppState& state, std::chrono::milliseconds timeout) {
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
    const auto value = nlohmann::json::parse(*answer.body, nullptr, false);
    if (!value.is_object()) co_return false;
    const auto it = value.find("enabled");
    co_return it != value.end() && it->is_boolean() && it->get<bool>();
}

std::string google_start_url(const std::string& base, const std::string& return_to) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) throw std::bad_alloc();
    // No scheme guessing: a base without one is a fault, not "http://".
    check(curl_url_set(url.get(), CURLUPART_URL, (base + "/auth/google/start").c_str(), 0));
    char* text = nullptr;
    check(curl_url_get(url.get(), CURLUPART_URL, &text, 0));
    std::string out(std::unique_ptr<char, UrlDeleter>(text).get());
    char* query = nullptr;
    const bool has_query = curl_url_get(url.get(), CURLUPART_QUERY, &query, 0) == CURLUE_OK;
    const std::unique_ptr<char, UrlDeleter> owned_query(query);
    // The pairs are added as text: libcurl would rewrite the escapes in lower case.
    const std::string pairs = (has_query ? "&" : "?") + std::string("mode=desktop&return_to=") + form_encode(return_to);
    const auto fragment = out.find('#');
    out.insert(fragment == std::string::npos ? out.size() : fragment, pairs);
    return out;
}

} // namespace corvila::cloud
