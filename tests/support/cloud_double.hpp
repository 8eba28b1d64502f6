#pragma once
// A stand-in for the cloud account service: a real HTTP server on 127.0.0.1 with the
// service's paths under "/api". By default it knows one user, alice; a test can script
// any path's answer instead.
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

    CloudDouble();

    // "http://127.0.0.1:{port}/api"
    std::string base_url() const;

    // Every later request to `path` (below the base, "/auth/login") gets `answer`.
    void script(const std::string& path, CannedAnswer answer);
    // The request is read, then the connection closes without an answer.
    void hang_up(const std::string& path);

    // Requests in arrival order; targets are as sent ("/api/auth/login").
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

private:
    CannedAnswer answer(const RecordedRequest& request);
    CannedAnswer by_default(std::string_view path, const RecordedRequest& request);

    mutable std::mutex mutex_;
    std::map<std::string, CannedAnswer, std::less<>> scripted_;
    unsigned issued_ = 0;
    HttpTestServer server_; // last: its threads call answer() until it is gone
};

// "http://127.0.0.1:{port}" of a port that was bound, then closed: nothing listens.
std::string unreachable_base_url();

} // namespace corvila::test
