/*
 * Sends requests to a back end running in the test process and checks the answers, with direct
 * access to its database file on the side. The call() overloads end in call_with_headers(), which
 * uses the one kept connection; statuses_at_once() goes around it with a connection per thread.
 * expect_cases() sends its requests through call() and compares bodies with answer_matches().
 * sql() opens the database file anew on each call, and the constructor already needs it to look up
 * the guest, so backend_ has to exist first.
 */
#include "support/route_harness.hpp"

#include "util/time.hpp"
#include "util/uuid.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <latch>
#include <regex>
#include <thread>

namespace corvila::test {

namespace {

std::string regex_of(const std::string& expected) {
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (std::size_t i = 0; i < expected.size();) {
        if (expected.compare(i, 6, "{uuid}") == 0) {
            out += "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
            i += 6;
        } else if (expected.compare(i, 6, "{time}") == 0) {
            // Takes no fraction or one of 3, 6 or 9 digits, and the offset only as +00:00; a time
            // ending in Z does not match.
            out += R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?\+00:00)";
            i += 6;
        } else {
            if (special.find(expected[i]) != std::string::npos) out += '\\';
            out += expected[i++];
        }
    }
    return out;
}

} // namespace

bool answer_matches(const std::string& expected, const std::string& actual) {
    if (expected.find("{uuid}") == std::string::npos && expected.find("{time}") == std::string::npos)
        return expected == actual;
    // regex_match has to cover the whole of `actual`, so extra text before or after the expected
    // body fails.
    return std::regex_match(actual, std::regex(regex_of(expected)));
}

std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

std::string query_value(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned: isalnum() must not get a negative value, and c >> 4 must
    // stay within 0 to 15 to index `hex`. A space, 0x20, becomes %20.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

RouteHarness::RouteHarness() : RouteHarness(std::function<void(BackendConfig&)>()) {}

RouteHarness::RouteHarness(const std::function<void(BackendConfig&)>& adjust)
    : backend_(std::make_unique<BackendFixture>(adjust)) {
    // The guest's id is read from the database, and at(0) throws if there is no such row, which
    // stops the test at setup.
    const auto id = column("SELECT id FROM users WHERE username = 'guest'");
    guest_ = {id.at(0), "guest", backend_->guest_token()};
}

RouteHarness::~RouteHarness() {
    // The client's end closes first, so the server is not torn down with this connection still
    // open.
    connection_.reset();
    backend_.reset();
}

// Writes the user row straight into the database, then has the fixture make a session token for
// it, so no sign-in request is involved. The row goes in first, with the same id the token is made
// for. The 5000 is how many milliseconds to wait for a lock, as the back end uses the same file.
Account RouteHarness::add_account(const std::string& username) {
    Account account{util::new_uuid_v4(), username, {}};
    SQLite::Database db((backend_->data_dir() / "data.db").string(), SQLite::OPEN_READWRITE, 5000);
    SQLite::Statement insert(db, "INSERT INTO users (id, username, password_hash, created_at) VALUES (?, ?, 'x', ?)");
    insert.bind(1, account.id);
    insert.bind(2, username);
    insert.bind(3, util::now_rfc3339());
    insert.exec();
    account.token = backend_->session_token(account.id, username);
    return account;
}

RawResponse RouteHarness::call(const Call& c) { return call(c, guest_.token); }

RawResponse RouteHarness::call(const Call& c, const std::string& token) {
    return call_with_headers(c, c.body.empty() ? "" : "content-type: application/json\r\n", token);
}

// Tries at most twice, opening a connection when none is kept. If both attempts bring no answer,
// the test is marked as failed and a default answer with status 0 comes back, so the caller
// carries on instead of throwing.
RawResponse RouteHarness::call_with_headers(const Call& c, const std::string& headers, const std::string& token) {
    std::string extra = headers;
    if (!token.empty()) extra += "authorization: Bearer " + token + "\r\n";
    const std::string bytes = request_text(c.method, c.target, backend_->port(), extra, c.body);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connection_) connection_ = std::make_unique<RawConnection>(backend_->port());
        connection_->send(bytes);
        if (auto answer = connection_->read_response(c.method == "HEAD")) {
            // The server has announced that it will close, so the connection is dropped now;
            // otherwise the next call would spend its first attempt on it.
            if (answer->header("connection") == "close") connection_.reset();
            return *answer;
        }
        connection_.reset(); // closed while idle: once more on a new one
    }
    ADD_FAILURE() << "no answer to " << c.method << " " << c.target;
    return {};
}

std::vector<int> RouteHarness::statuses_at_once(const std::vector<Call>& calls, const std::string& token) {
    std::vector<int> statuses(calls.size());
    // Each thread builds its request and connects before it waits here, so that once the last one
    // arrives only the sending is left and the requests overlap as closely as possible.
    std::latch start(static_cast<std::ptrdiff_t>(calls.size()));
    {
        // The inner block makes the jthreads join before `statuses` is returned. Each thread
        // writes just its own element of the vector, which was sized beforehand, so no lock is
        // needed.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < calls.size(); ++i)
            threads.emplace_back([&, i] {
                std::string headers = "authorization: Bearer " + token + "\r\n";
                if (!calls[i].body.empty()) headers += "content-type: application/json\r\n";
                const auto bytes =
                    request_text(calls[i].method, calls[i].target, backend_->port(), headers, calls[i].body);
                RawConnection connection(backend_->port());
                start.arrive_and_wait();
                connection.send(bytes);
                const auto answer = connection.read_response();
                statuses[i] = answer ? answer->status : 0;
            });
    }
    return statuses;
}

void RouteHarness::expect_cases(const std::vector<RouteCase>& cases) { expect_cases(cases, guest_.token); }

void RouteHarness::expect_cases(const std::vector<RouteCase>& cases, const std::string& token) {
    // The cases share the server's state, so their order matters. The checks are EXPECTs: a failed
    // case does not stop the later ones, which may then fail as a consequence.
    for (const auto& [request, expect] : cases) {
        const auto answer = call(request, token);
        const std::string what = request.method + " " + request.target + " " + request.body;
        EXPECT_EQ(answer.status, expect.status) << what << "\n  answered " << answer.body;
        EXPECT_TRUE(answer_matches(expect.body, answer.body))
            << what << "\n  expected " << expect.body << "\n  answered " << answer.body;
    }
}

std::vector<std::vector<std::string>> RouteHarness::sql(const std::string& text) {
    SQLite::Database db((backend_->data_dir() / "data.db").string(), SQLite::OPEN_READWRITE, 5000);
    SQLite::Statement query(db, text);
    std::vector<std::vector<std::string>> rows;
    // Stepping is what runs the statement, so an INSERT or UPDATE takes effect here too and gives
    // no rows.
    while (query.executeStep()) {
        std::vector<std::string> row;
        for (int i = 0; i < query.getColumnCount(); ++i)
            row.push_back(query.getColumn(i).isNull() ? "NULL" : query.getColumn(i).getString());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> RouteHarness::column(const std::string& text) {
    std::vector<std::string> out;
    for (auto& row : sql(text))
        if (!row.empty()) out.push_back(std::move(row.front()));
    return out;
}

} // namespace corvila::test
