/*
 * Gives tests two ways into a running back end: HTTP requests to its port, and separate SQLite
 * connections to its data.db for what the API does not show. Sign-in builds on the JSON POST, and
 * its response goes on to the token helpers. Two polling helpers wait for work the back end does
 * in the background.
 */
#include "routes/auth_client.hpp"

#include "auth/password.hpp"
#include "util/base64.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <thread>

namespace corvila::test {

RawResponse post_json(const BackendFixture& backend, const std::string& target, const std::string& body,
                      const std::string& token) {
    std::string headers = "content-type: application/json\r\n";
    // An empty token means no authorization header at all, not an empty one.
    if (!token.empty()) headers += "authorization: Bearer " + token + "\r\n";
    return raw_request(backend.port(), request_text("POST", target, backend.port(), headers, body))
        .value_or(RawResponse{});
}

RawResponse get(const BackendFixture& backend, const std::string& target) {
    return raw_request(backend.port(), request_text("GET", target, backend.port())).value_or(RawResponse{});
}

RawResponse sign_in(const BackendFixture& backend, const std::string& username, const std::string& password,
                    const Json& remember_days) {
    // remember_days is a JSON value, so a test can send null, the default, or a wrong type. The
    // key is present either way.
    const Json body{{"username", username}, {"password", password}, {"remember_days", remember_days}};
    return post_json(backend, "/api/auth/login", body.dump());
}

std::string token_of(const RawResponse& response) {
    EXPECT_EQ(response.status, 200) << response.body;
    // Parsing without exceptions turns a bad body into a value that is no object, so the result is
    // an empty string. A status other than 200 is recorded but does not stop the test.
    const auto value = Json::parse(response.body, nullptr, false);
    if (!value.is_object() || !value.contains("token")) return {};
    return value["token"].get<std::string>();
}

std::int64_t lifetime_of(const std::string& token) {
    const auto first = token.find('.'), last = token.rfind('.');
    // Takes the text between the first and the last dot: in "aa.bbb.cc" these are at 2 and 6, so 3
    // characters from 3 give "bbb". The signature is not checked.
    const auto payload = util::base64_decode(token.substr(first + 1, last - first - 1), util::Base64::url);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Negative once the token has expired. A payload that cannot be decoded throws.
    return Json::parse(payload.value()).at("exp").get<std::int64_t>() - now;
}

std::string add_user(const BackendFixture& backend, const std::string& username,
                     const std::optional<std::string>& email, const std::string& password) {
    SQLite::Database db((backend.data_dir() / "data.db").string(), SQLite::OPEN_READWRITE, 5000);
    SQLite::Statement insert(db, "INSERT INTO users (id, username, password_hash, "
                                 "email, created_at) VALUES (?, ?, ?, ?, ?)");
    const auto id = util::new_uuid_v4();
    insert.bind(1, id);
    insert.bind(2, username);
    insert.bind(3, auth::hash_password(password));
    // Without an email the parameter stays unbound, which SQLite stores as NULL.
    if (email) insert.bind(4, *email);
    insert.bind(5, util::now_rfc3339());
    insert.exec();
    return id;
}

std::optional<std::string> db_text(const BackendFixture& backend, const std::string& sql) {
    SQLite::Database db((backend.data_dir() / "data.db").string(), SQLite::OPEN_READONLY, 5000);
    SQLite::Statement query(db, sql);
    // No row and a NULL value both give nullopt, so a test cannot tell them apart. Only the first
    // column of the first row is read.
    if (!query.executeStep() || query.getColumn(0).isNull()) return std::nullopt;
    return query.getColumn(0).getString();
}

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline catches a condition that became true during the final
    // sleep.
    return done();
}

std::optional<std::string> wait_for_log(const log::CaptureSink& logs, const std::string& target,
                                        const std::string& prefix) {
    std::optional<std::string> found;
    // The result is ignored because `found` already tells success from timeout. If several records
    // match in one pass, the latest wins.
    eventually([&] {
        for (const auto& r : logs.records())
            if (r.target == target && r.message.starts_with(prefix)) found = r.message;
        return found.has_value();
    });
    return found;
}

} // namespace corvila::test
