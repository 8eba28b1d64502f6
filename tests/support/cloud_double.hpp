#pragma once
// A stand-in for the cloud account service: a real HTTP server on 127.0.0.1 with the
// service's paths under "/api". By default it knows one user, alice, accepts the codes
// below for any e-mail (the account is named after the e-mail's local part) and signs
// gina in with Google; a test can script any path's answer instead.
#include "support/http_test_server.hpp"

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::test {

class CloudDouble {
public:
    static constexpr const char* USERNAME = "alice";
    static constexpr const char* EMAIL = "Alice@Example.com";
    static constexpr const char* PASSWORD = "cloud-pass-1";
    static constexpr const char* VERIFY_CODE = "123456";
    static constexpr const char* LOGIN_CODE = "654321";
    static constexpr const char* RESET_CODE = "111111";
    // The Google account /auth/google/start signs in, and its cloud token.
    static constexpr const char* GOOGLE_USERNAME = "gina";
    static constexpr const char* GOOGLE_EMAIL = "gina@example.com";
    static constexpr const char* GOOGLE_TOKEN = "ct-gina";

    CloudDouble();

    // "http://127.0.0.1:{port}/api"
    std::string base_url() const;

    // Every later request to `path` (below the base and without the query,
    // "/auth/login") gets `answer`.
    void script(const std::string& path, CannedAnswer answer);
    // Back to the default answer of `path`.
    void unscript(const std::string& path);
    // The request is read, then the connection closes without an answer.
    void hang_up(const std::string& path);

    // Requests in arrival order; targets are as sent ("/api/auth/login").
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

private:
    CannedAnswer answer(const RecordedRequest& request);
    CannedAnswer by_default(std::string_view path, std::string_view query, const RecordedRequest& request);
    CannedAnswer accept_code(const std::string& email, const std::string& code, const char* expected);
    std::string issue_token(const std::string& username, const std::string& email);

    struct Account {
        std::string username, email;
    };

    mutable std::mutex mutex_;
    std::map<std::string, CannedAnswer, std::less<>> scripted_;
    unsigned issued_ = 0;
    std::map<std::string, Account, std::less<>> accounts_;       // by cloud token
    std::map<std::string, std::string, std::less<>> registered_; // e-mail -> password
    HttpTestServer server_;                                      // last: its threads call answer() until it is gone
};

// "http://127.0.0.1:{port}" of a port that was bound, then closed: nothing listens.
std::string unreachable_base_url();

} // namespace corvila::test
