#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvila::test {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;
    HeaderPairs headers; // names in lower case, in arrival order
    std::string body;

    std::optional<std::string> header(std::string_view lower_case_name) const;
};

struct CannedAnswer {
    int status = 200;
    HeaderPairs headers{};
    std::string body{};
    std::chrono::milliseconds delay{0}; // before answering
    // Written verbatim instead of a proper answer, then the connection closes: for
    // broken answers.
    std::optional<std::string> raw{};
    // Written after `raw`, each after its pause: for slow and stalled answers.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> raw_later{};
};

// A real HTTP/1.1 server on an ephemeral port of 127.0.0.1, one thread per connection.
// Records every request before answering it with what `handler` returns (200 with an
// empty body without a handler).
class HttpTestServer {
public:
    using Handler = std::function<CannedAnswer(const RecordedRequest&)>;

    explicit HttpTestServer(Handler handler = {});
    ~HttpTestServer(); // cuts open connections and delayed answers short
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    unsigned short port() const;
    // "http://127.0.0.1:{port}{path}"
    std::string url(std::string_view path = "/") const;

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace corvila::test
