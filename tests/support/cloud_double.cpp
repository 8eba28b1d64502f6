#include "support/cloud_double.hpp"

#include "runtime/asio.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <nlohmann/json.hpp>

namespace corvila::test {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view PREFIX = "/api";

CannedAnswer json_answer(int status, const Json& body) {
    return {.status = status, .headers = {{"content-type", "application/json"}}, .body = body.dump()};
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

std::string string_member(const Json& body, const char* name) {
    if (!body.is_object() || !body.contains(name) || !body[name].is_string()) return {};
    return body[name].get<std::string>();
}

// "authorization: Bearer ct-alice-…", as the double issues them.
bool bearer_of_alice(const RecordedRequest& request) {
    const auto value = request.header("authorization");
    return value && value->starts_with("Bearer ct-" + std::string(CloudDouble::USERNAME));
}

} // namespace

CloudDouble::CloudDouble() : server_([this](const RecordedRequest& r) { return answer(r); }) {}

std::string CloudDouble::base_url() const { return server_.url(PREFIX); }

void CloudDouble::script(const std::string& path, CannedAnswer answer) {
    std::lock_guard lock(mutex_);
    scripted_[path] = std::move(answer);
}

void CloudDouble::hang_up(const std::string& path) { script(path, CannedAnswer{.raw = std::string()}); }

CannedAnswer CloudDouble::answer(const RecordedRequest& request) {
    std::string_view target = request.target;
    if (!target.starts_with(PREFIX)) return json_answer(404, {{"error", "not found"}});
    const std::string_view path = target.substr(PREFIX.size());
    {
        std::lock_guard lock(mutex_);
        if (auto it = scripted_.find(path); it != scripted_.end()) return it->second;
    }
    return by_default(path, request);
}

CannedAnswer CloudDouble::by_default(std::string_view path, const RecordedRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    auto next_token = [this] {
        std::lock_guard lock(mutex_);
        return "ct-" + std::string(USERNAME) + "-" + std::to_string(++issued_);
    };
    if (path == "/auth/login") {
        const std::string who = lower(string_member(body, "username"));
        if (who == "busy") return json_answer(503, {{"error", "down for maintenance"}});
        if ((who == USERNAME || who == lower(EMAIL)) && string_member(body, "password") == PASSWORD)
            return json_answer(200, {{"token", next_token()}});
        return json_answer(401, {{"error", "wrong email or password"}, {"code", "bad_credentials"}});
    }
    if (path == "/auth/me") {
        if (!bearer_of_alice(request)) return json_answer(401, {{"error", "invalid token"}});
        return json_answer(200, {{"id", "c-1"}, {"username", USERNAME}, {"email", EMAIL}, {"email_verified", true}});
    }
    if (path == "/auth/renew") {
        if (!bearer_of_alice(request)) return json_answer(401, {{"error", "invalid token"}});
        return json_answer(200, {{"token", next_token()}});
    }
    if (path == "/auth/change-password") {
        if (!bearer_of_alice(request)) return json_answer(401, {{"error", "invalid token"}});
        if (string_member(body, "current_password") != PASSWORD)
            return json_answer(400, {{"error", "current password is wrong"}});
        return json_answer(200, {{"changed", true}});
    }
    return json_answer(404, {{"error", "not found"}});
}

std::string unreachable_base_url() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    acceptor.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

} // namespace corvila::test
