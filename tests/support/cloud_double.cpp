/*
 * Answers the cloud account paths from memory, so a back end under test can log in, register and
 * renew tokens. A request enters answer(), which strips "/api" and the query, returns the scripted
 * answer if the path has one and otherwise goes on to by_default(). Tokens from code checks and
 * registered passwords are kept in maps, so that later requests such as /auth/me and /auth/login
 * find them. The server calls in from its connection threads, so mutex_ guards the scripts, the
 * maps and the token counter.
 */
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

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// stay as they are.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

// A missing member, a member of another type and a body that is not an object all give an empty
// string, so callers need no checks of their own.
std::string string_member(const Json& body, const char* name) {
    if (!body.is_object() || !body.contains(name) || !body[name].is_string()) return {};
    return body[name].get<std::string>();
}

// "authorization: Bearer ct-alice-…", as the double issues them.
bool bearer_of_alice(const RecordedRequest& request) {
    // Compares a prefix, so the counter at the end does not matter: ct-alice-1 and ct-alice-7 both
    // pass.
    const auto value = request.header("authorization");
    return value && value->starts_with("Bearer ct-" + std::string(CloudDouble::USERNAME));
}

// The account key of an e-mail: blanks around it cut (a few Unicode ones too),
// ASCII letters lowered.
std::string email_key(std::string_view email) {
    static constexpr std::string_view BLANKS[] = {" ", "\t", "\u00a0", "\u3000"};
    for (bool cut = true; cut;) {
        cut = false;
        for (const auto blank : BLANKS) {
            if (email.starts_with(blank)) email.remove_prefix(blank.size()), cut = true;
            if (email.ends_with(blank)) email.remove_suffix(blank.size()), cut = true;
        }
    }
    return lower(std::string(email));
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            // Two hex digits make one byte, so "%2F" becomes "/". An escape cut short by the end
            // of the text falls to the last branch and is copied as it stands.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The decoded value of `name` in a form-encoded query.
std::string query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        // The name is compared as sent and only the value is decoded. The first match wins, and a
        // name without "=" does not count.
        if (pair.substr(0, eq) == name && eq != std::string_view::npos) return percent_decoded(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

} // namespace

CloudDouble::CloudDouble() : server_([this](const RecordedRequest& r) { return answer(r); }) {}

std::string CloudDouble::base_url() const { return server_.url(PREFIX); }

void CloudDouble::script(const std::string& path, CannedAnswer answer) {
    std::lock_guard lock(mutex_);
    scripted_[path] = std::move(answer);
}

void CloudDouble::unscript(const std::string& path) {
    std::lock_guard lock(mutex_);
    scripted_.erase(path);
}

// With raw set, the server skips building an HTTP response and closes the connection after the raw
// bytes.
void CloudDouble::hang_up(const std::string& path) { script(path, CannedAnswer{.raw = std::string()}); }

CannedAnswer CloudDouble::answer(const RecordedRequest& request) {
    std::string_view target = request.target;
    if (!target.starts_with(PREFIX)) return json_answer(404, {{"error", "not found"}});
    target.remove_prefix(PREFIX.size());
    const auto mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    {
        std::lock_guard lock(mutex_);
        // Copied out under the lock, since a test thread may replace or erase the script while the
        // answer is being sent.
        if (auto it = scripted_.find(path); it != scripted_.end()) return it->second;
    }
    return by_default(path, query, request);
}

// Takes mutex_ itself, and that mutex is not recursive, so a caller must not hold it. Filing the
// token in accounts_ is what lets /auth/me name its owner.
std::string CloudDouble::issue_token(const std::string& username, const std::string& email) {
    std::lock_guard lock(mutex_);
    std::string token = "ct-" + username + "-" + std::to_string(++issued_);
    accounts_[token] = Account{username, email};
    return token;
}

CannedAnswer CloudDouble::accept_code(const std::string& email, const std::string& code, const char* expected) {
    if (code != expected) return json_answer(400, {{"error", "invalid code"}, {"code", "invalid_code"}});
    const std::string key = email_key(email);
    return json_answer(200, {{"token", issue_token(key.substr(0, key.find('@')), key)}});
}

CannedAnswer CloudDouble::by_default(std::string_view path, std::string_view query, const RecordedRequest& request) {
    // With exceptions turned off, a malformed or empty body parses to a discarded value, which
    // string_member() treats like a missing member.
    const Json body = Json::parse(request.body, nullptr, false);
    // These tokens share the counter with issue_token() but are not filed in accounts_, because
    // bearer_of_alice() knows them by prefix.
    auto next_token = [this] {
        std::lock_guard lock(mutex_);
        return "ct-" + std::string(USERNAME) + "-" + std::to_string(++issued_);
    };
    if (path == "/auth/login") {
        const std::string who = lower(string_member(body, "username"));
        if (who == "busy") return json_answer(503, {{"error", "down for maintenance"}});
        if ((who == USERNAME || who == lower(EMAIL)) && string_member(body, "password") == PASSWORD)
            return json_answer(200, {{"token", next_token()}});
        // Copied out in a block of its own, so the lock is released before issue_token() takes it
        // again.
        std::optional<std::string> password;
        {
            std::lock_guard lock(mutex_);
            if (auto it = registered_.find(who); it != registered_.end()) password = it->second;
        }
        if (password && string_member(body, "password") == *password)
            return json_answer(200, {{"token", issue_token(who.substr(0, who.find('@')), who)}});
        return json_answer(401, {{"error", "wrong email or password"}, {"code", "bad_credentials"}});
    }
    if (path == "/auth/me") {
        if (bearer_of_alice(request))
            return json_answer(200,
                               {{"id", "c-1"}, {"username", USERNAME}, {"email", EMAIL}, {"email_verified", true}});
        const std::string bearer = request.header("authorization").value_or("");
        const std::string token = bearer.starts_with("Bearer ") ? bearer.substr(7) : std::string();
        if (token == GOOGLE_TOKEN) return json_answer(200, {{"username", GOOGLE_USERNAME}, {"email", GOOGLE_EMAIL}});
        std::lock_guard lock(mutex_);
        if (auto it = accounts_.find(token); it != accounts_.end())
            return json_answer(200, {{"username", it->second.username}, {"email", it->second.email}});
        return json_answer(401, {{"error", "invalid token"}});
    }
    if (path == "/auth/register") {
        const std::string key = email_key(string_member(body, "email"));
        std::lock_guard lock(mutex_);
        // emplace() leaves an existing entry alone, so a second registration of the same key gets
        // 409 and the first password stays valid.
        if (!registered_.emplace(key, string_member(body, "password")).second)
            return json_answer(409, {{"error", "email already registered"}, {"code", "email_taken"}});
        return json_answer(201, {{"email", key}, {"status", "verification_sent"}});
    }
    if (path == "/auth/verify-email")
        return accept_code(string_member(body, "email"), string_member(body, "code"), VERIFY_CODE);
    if (path == "/auth/login-code/verify")
        return accept_code(string_member(body, "email"), string_member(body, "code"), LOGIN_CODE);
    if (path == "/auth/password-reset/confirm") {
        auto answer = accept_code(string_member(body, "email"), string_member(body, "code"), RESET_CODE);
        // The password changes only after the right code. Assignment through [] also creates the
        // entry when the e-mail was not registered before.
        if (answer.status == 200) {
            std::lock_guard lock(mutex_);
            registered_[email_key(string_member(body, "email"))] = string_member(body, "password");
        }
        return answer;
    }
    if (path == "/auth/resend-verification" || path == "/auth/login-code/request" ||
        path == "/auth/password-reset/request")
        return json_answer(200, {{"sent", true}});
    if (path == "/auth/google/config") return json_answer(200, {{"enabled", true}});
    // The token is added as a further parameter, so return_to should already carry a query:
    // "/done?state=1" becomes "/done?state=1&token=ct-gina".
    if (path == "/auth/google/start") {
        // The browser goes back to the address it came with, signed in as gina.
        return {.status = 302,
                .headers = {{"location", query_value(query, "return_to") + "&token=" + GOOGLE_TOKEN}},
                .body = {}};
    }
    if (path == "/auth/renew") {
        if (!bearer_of_alice(request)) return json_answer(401, {{"error", "invalid token"}});
        return json_answer(200, {{"token", next_token()}});
    }
    if (path == "/auth/change-password") {
        if (!bearer_of_alice(request)) return json_answer(401, {{"error", "invalid token"}});
        // Only the current password is checked. Nothing is stored, so PASSWORD keeps working for
        // alice afterwards.
        if (string_member(body, "current_password") != PASSWORD)
            return json_answer(400, {{"error", "current password is wrong"}});
        return json_answer(200, {{"changed", true}});
    }
    return json_answer(404, {{"error", "not found"}});
}

std::string unreachable_base_url() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    // The system picks the port while binding to 0, and it has to be read before close(), when the
    // socket still has an address.
    const auto port = acceptor.local_endpoint().port();
    acceptor.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

} // namespace corvila::test
