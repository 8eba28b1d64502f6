/*
 * Drives the HTTP client over loopback. In the usual path a handler turns a recorded request into
 * a canned answer, the client sends one request to that server, and the test compares the
 * response, or the server's record of what arrived. A refusing port or a raw listener takes the
 * server's place where no connection may succeed. Failures leave the client as exceptions, which a
 * shared helper turns into values, so that a test can tell connect failures from later ones and
 * read the curl code and any status that had arrived.
 */
#include "http/client.hpp"

#include "support/http_test_server.hpp"
#include "support/subprocess.hpp"

#include <boost/asio/use_future.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <future>

using namespace corvila;
using namespace std::chrono_literals;
using corvila::test::CannedAnswer;
using corvila::test::HttpTestServer;
using corvila::test::RecordedRequest;

namespace {

// Sends a GET that has to fail and returns the caught error by value. Exceptions of other types
// pass through and fail the test.
http::HttpClientError request_error(const http::HttpClient& client, const std::string& url,
                                    const http::Headers& headers = {}) {
    try {
        client.request("GET", url, headers);
    } catch (const http::HttpClientError& e) {
        return e;
    }
    // FAIL() would not compile here, as it returns void. ADD_FAILURE marks the test failed and
    // goes on, so a placeholder error has to be returned.
    ADD_FAILURE() << "no error for " << url;
    return http::HttpClientError(http::HttpClientError::Kind::Other, 0, "");
}

// Sockets and pipes of this process that a spawned child would inherit.
std::vector<int> inheritable_fds() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        // Leaves out the standard streams and the descriptor of this very listing. The entries "."
        // and ".." go too, since atoi makes them 0.
        if (fd <= 2 || fd == ::dirfd(dir)) continue;
        // A descriptor closed since it was listed makes fcntl return -1, which has the FD_CLOEXEC
        // bit set, so it is not reported.
        if (!(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) fds.push_back(fd);
    }
    ::closedir(dir);
    return fds;
}

} // namespace

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
    HttpTestServer server([](const RecordedRequest&) {
        return CannedAnswer{.status = 201, .headers = {{"X-Answer", " forty two "}}, .body = "made"};
    });
    http::HttpClient client;
    // libcurl reads "name:" with nothing after it as an order to drop that header, so empty and
    // blank values need its other form to be sent at all.
    auto response = client.request("PUT", server.url("/things/1?x=y"),
                                   {{"content-type", "text/plain"}, {"x-empty", ""}, {"x-blank", "  "}}, "payload");
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "made");
    // Lookup ignores case, and the value loses its outer spaces but keeps the inner one.
    EXPECT_EQ(response.header("X-ANSWER"), "forty two");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, "/things/1?x=y");
    EXPECT_EQ(requests[0].body, "payload");
    EXPECT_EQ(requests[0].header("content-type"), "text/plain");
    EXPECT_EQ(requests[0].header("x-empty"), ""); // sent, though empty
    EXPECT_EQ(requests[0].header("x-blank"), "");
    // libcurl may add "Expect: 100-continue" to an upload by itself and then wait for an interim
    // answer before it sends the body.
    EXPECT_FALSE(requests[0].header("expect"));
}

TEST(HttpClient, MethodsAndBodies) {
    HttpTestServer server([](const RecordedRequest& r) { return CannedAnswer{.body = r.method + ":" + r.body}; });
    http::HttpClient client;
    EXPECT_EQ(client.request("GET", server.url(), {}).body, "GET:");
    EXPECT_EQ(client.request("POST", server.url(), {}).body, "POST:");
    EXPECT_EQ(client.request("DELETE", server.url(), {}).body, "DELETE:");
    // Giving libcurl a body selects POST unless the method is set explicitly, so the echoed "GET"
    // shows that the method survives.
    EXPECT_EQ(client.request("GET", server.url(), {}, "b").body, "GET:b");
    // The handler builds "HEAD:" as a body here too, but an answer to HEAD carries none. The
    // method is therefore checked in the server's record.
    auto head = client.request("HEAD", server.url(), {});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(server.requests().back().method, "HEAD");
}

TEST(HttpClient, AnErrorStatusIsAnAnswer) {
    HttpTestServer server([](const RecordedRequest&) { return CannedAnswer{.status = 503, .body = "{}"}; });
    // Reaching a server counts as success whatever the status, so callers have to check the status
    // themselves.
    auto response = http::HttpClient().request("GET", server.url(), {});
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.body, "{}");
}

TEST(HttpClient, NothingListeningIsAConnectFailure) {
    const test::RefusingPort closed;
    auto error = request_error(http::HttpClient(), "http://127.0.0.1:" + std::to_string(closed.port()) + "/");
    EXPECT_TRUE(error.is_connect());
    EXPECT_EQ(error.curl_code(), CURLE_COULDNT_CONNECT);
    // The wording is libcurl's own text for this code, carried into the client's message.
    EXPECT_NE(std::string(error.what()).find("Couldn't connect to server"), std::string::npos) << error.what();
}

TEST(HttpClient, BadRequestsAreOtherFailuresAndSendNothing) {
    HttpTestServer server;
    const std::string base = server.url();
    struct Case {
        std::string url;
        http::Headers headers;
    };
    // The first five cases have an unusable URL, such as port 99999, which is above 65535. The
    // last four have a good URL and a bad header: a line break in a value would end that header
    // and start another, here "x-injected: 1".
    const std::vector<Case> cases = {
        {"not a url", {}},
        {"127.0.0.1:" + std::to_string(server.port()) + "/", {}}, // no scheme: not guessed
        {"ftp://127.0.0.1/", {}},
        {"file:///etc/hostname", {}},
        {"http://127.0.0.1:99999/", {}},
        {base, {{"authorization", "Bearer x\r\nx-injected: 1"}}},
        {base, {{"authorization", "a\nb"}}},
        {base, {{"bad name", "v"}}},
        {base, {{"", "v"}}},
    };
    for (const auto& c : cases) {
        auto error = request_error(http::HttpClient(), c.url, c.headers);
        EXPECT_FALSE(error.is_connect()) << c.url << ": " << error.what();
        EXPECT_FALSE(std::string(error.what()).empty()) << c.url;
    }
    // One count after the loop covers the header cases and the URL without a scheme, which all
    // point at this running server.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, FollowsRedirectsOverHttpOnly) {
    HttpTestServer server([](const RecordedRequest& r) {
        if (r.target == "/old") return CannedAnswer{.status = 302, .headers = {{"location", "/new"}}};
        if (r.target == "/to-file")
            return CannedAnswer{.status = 302, .headers = {{"location", "file:///etc/hostname"}}};
        return CannedAnswer{.headers = {{"x-final", "yes"}}, .body = "new place"};
    });
    http::HttpClient client;
    auto response = client.request("GET", server.url("/old"), {});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "new place");
    EXPECT_EQ(response.header("x-final"), "yes");
    EXPECT_FALSE(response.header("location")); // only the final answer's headers

    // The first hop is plain HTTP and succeeds. The error comes from the redirect's target, so the
    // protocol limit has to hold for redirects as well as for the first URL.
    auto error = request_error(client, server.url("/to-file"));
    EXPECT_FALSE(error.is_connect());
    EXPECT_EQ(error.curl_code(), CURLE_UNSUPPORTED_PROTOCOL);

    // With a limit of 0 the redirect itself is the answer, not a "too many redirects" error.
    auto unfollowed = http::HttpClient({.max_redirects = 0}).request("GET", server.url("/old"), {});
    EXPECT_EQ(unfollowed.status, 302);
    EXPECT_EQ(unfollowed.header("location"), "/new");
}

TEST(HttpClient, TimeOutWhileConnectingIsAConnectFailure) {
    // A listener that never accepts, its backlog already full: the handshake stalls.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one. getsockname then writes it into the same
    // struct, which the fillers and the URL use.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    // Linux queues one connection more than the backlog, so four fillers are more than enough for
    // a backlog of 0. They are non-blocking because connect would otherwise hang on the ones that
    // stall.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        (void)::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    http::HttpClient client({.connect_timeout = 200ms});
    auto error = request_error(client, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    EXPECT_TRUE(error.is_connect()) << error.what();
    // The next test gets this same code after connecting, so is_connect() can't be decided from
    // the code alone.
    EXPECT_EQ(error.curl_code(), CURLE_OPERATION_TIMEDOUT);
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

TEST(HttpClient, TimeOutAfterConnectingIsNotAConnectFailure) {
    HttpTestServer server([](const RecordedRequest&) { return CannedAnswer{.delay = 3s}; });
    // The connect limit is far above the overall one, so the 200 ms limit is what ends the wait
    // for the 3 s answer.
    http::HttpClient client({.connect_timeout = 5000ms, .timeout = 200ms});
    auto error = request_error(client, server.url());
    EXPECT_FALSE(error.is_connect());
    EXPECT_EQ(error.curl_code(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_FALSE(error.answered_status());
}

TEST(HttpClient, ABodyCutShortKeepsTheStatusThatArrived) {
    HttpTestServer server([](const RecordedRequest&) {
        // The header promises 100 bytes and 5 arrive before the connection ends. The transfer
        // fails, but the 502 was already read.
        return CannedAnswer{.raw = "HTTP/1.1 502 Bad Gateway\r\ncontent-length: 100\r\n\r\nshort"};
    });
    auto error = request_error(http::HttpClient(), server.url());
    EXPECT_FALSE(error.is_connect());
    EXPECT_EQ(error.answered_status(), 502);
}

TEST(HttpClient, SocketsAreCloseOnExec) {
    std::vector<int> open_during_request;
    // The handler runs while the request is open, and client and server share this process, so the
    // sockets of both ends are in the listing.
    HttpTestServer server([&](const RecordedRequest&) {
        open_during_request = inheritable_fds();
        return CannedAnswer{};
    });
    // Taken once the server is up, so that whatever the server opened at its start is in both
    // lists.
    auto before = inheritable_fds();
    http::HttpClient().request("GET", server.url(), {});
    EXPECT_EQ(open_during_request, before);
}

TEST(HttpClient, AsyncRequestsRunOnTheBlockingPoolConcurrently) {
    HttpTestServer server([](const RecordedRequest&) { return CannedAnswer{.body = "ok", .delay = 300ms}; });
    asio::io_context io(1);
    const auto start = std::chrono::steady_clock::now();
    // The client is a temporary that is gone before io.run() starts the coroutine, so the
    // coroutine can't rely on it being alive.
    auto first = asio::co_spawn(io, http::HttpClient().request_async("GET", server.url(), {}), asio::use_future);
    auto second = asio::co_spawn(io, http::HttpClient().request_async("GET", server.url(), {}), asio::use_future);
    // Has to come before get(): nothing else runs the context, and the futures would block
    // forever.
    io.run();
    EXPECT_EQ(first.get().body, "ok");
    EXPECT_EQ(second.get().body, "ok");
    // One after the other the two 300 ms answers would take 600 ms. Below 550 ms they must have
    // overlapped, although a single thread runs the context.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 550ms);
}
