#pragma once
// Route tests through the real server: the whole back end in-process over a temporary
// data folder with a migrated database, a signed-in account, and one keep-alive client.
// Answers are compared as exact status and body text, members in order.
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvila::test {

struct Account {
    std::string id;
    std::string username;
    std::string token;
};

// One request of a case table. A non-empty body goes as application/json.
struct Call {
    std::string method;
    std::string target;
    std::string body{};
};

// What a case expects. In `body`, "{uuid}" stands for any UUID version 4 and "{time}"
// for any RFC 3339 time in UTC; everything else must match byte for byte.
struct Expect {
    int status = 200;
    std::string body;
};

struct RouteCase {
    Call call;
    Expect expect;
};

class RouteHarness {
public:
    RouteHarness();
    // With start options of the test's own, set by `adjust` on the back end's config.
    explicit RouteHarness(const std::function<void(BackendConfig&)>& adjust);
    ~RouteHarness();

    // The signed-in account every call uses unless told otherwise: the guest.
    const Account& account() const { return guest_; }
    // Another local account, signed in.
    Account add_account(const std::string& username);

    // One request on the kept connection (reopened when the server closed it), as
    // `token`'s account; an empty token sends none.
    RawResponse call(const Call& call);
    RawResponse call(const Call& call, const std::string& token);
    // The same with extra header lines ("name: value\r\n" each) and no content type of
    // its own.
    RawResponse call_with_headers(const Call& call, const std::string& headers, const std::string& token);

    // Every call at once, each on a connection and thread of its own, as `token`'s
    // account; their statuses in the calls' order (0: no answer).
    std::vector<int> statuses_at_once(const std::vector<Call>& calls, const std::string& token);

    // Runs the cases in order, each a step of a story; a failure names the case.
    void expect_cases(const std::vector<RouteCase>& cases);
    void expect_cases(const std::vector<RouteCase>& cases, const std::string& token);

    // Statements on the back end's database (its own connection), for arranging and
    // looking: every row's columns as text, NULL as "NULL".
    std::vector<std::vector<std::string>> sql(const std::string& text);
    // The first column of every row.
    std::vector<std::string> column(const std::string& text);

    const BackendFixture& backend() const { return *backend_; }

private:
    std::unique_ptr<BackendFixture> backend_;
    std::unique_ptr<RawConnection> connection_;
    Account guest_;
};

// True when `actual` is `expected` with its "{uuid}" and "{time}" stand-ins filled.
bool answer_matches(const std::string& expected, const std::string& actual);

// `text` as a JSON string (quotes, escapes) and as a query value (percent-encoded).
std::string json_text(const std::string& text);
std::string query_value(const std::string& text);

} // namespace corvila::test
