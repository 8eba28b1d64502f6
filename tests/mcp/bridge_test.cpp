/*
 * Exercises the bridge from input lines to HTTP requests and back to output lines. Most tests
 * start a small HTTP server with a chosen handler, run the bridge through the pipe harness, and
 * compare the recorded requests and the written output. Requests run concurrently, so tests that
 * do not check order sort both sides before comparing. The last two tests leave the harness: one
 * swaps the process's real standard descriptors, the other starts the built executable.
 */
#include "bridge_harness.hpp"

#include "mcp/bridge.hpp"
#include "mcp/jsonrpc_error.hpp"
#include "mcp/local_api.hpp"
#include "support/http_test_server.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace corvila;
using namespace std::chrono_literals;
using test::CannedAnswer;
using test::HttpTestServer;
using test::RecordedRequest;
using test::run_bridge_with;
using Json = nlohmann::ordered_json;

namespace {

const std::string NOT_RUNNING = "Corvila isn't running - open the Corvila app, then try again";
// Follows the error text of every 401 answer expected below, whether that text came from the body
// or from the status line.
const std::string SETUP_HINT = " - set up the Claude app again in Corvila (account menu → Connect Claude)";

// `id_json` goes in as raw JSON text, so a string id must bring its own quotes, as in R"("x-2")".
// The message is plain text, and dump() quotes and escapes it.
std::string error_line(const std::string& id_json, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":)" + id_json + R"(,"error":{"code":-32000,"message":)" + Json(message).dump() +
           "}}";
}

// Like the app: a result for the request's numeric id, after the delay named for it;
// an empty 202 for anything else.
HttpTestServer::Handler echo_ids(std::map<int, std::chrono::milliseconds> delays = {}) {
    // `delays` is captured by value because the handler goes on being called after echo_ids has
    // returned.
    return [delays](const RecordedRequest& r) {
        // With exceptions turned off, a body that is not JSON parses to a discarded value. That
        // value is not an object, so it takes the 202 path.
        Json request = Json::parse(r.body, nullptr, false);
        if (!request.is_object() || !request.contains("id") || !request["id"].is_number_integer()) {
            return CannedAnswer{.status = 202};
        }
        int id = request["id"].get<int>();
        auto delay = delays.contains(id) ? delays.at(id) : 0ms;
        return CannedAnswer{.body = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})",
                            .delay = delay};
    };
}

std::string result_line(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})"; }

std::string request(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})"; }

} // namespace

TEST(LocalApi, BaseUrlUsesThePort) {
    // The port is pinned as a number and again inside the URL, so changing it means changing both
    // lines.
    EXPECT_EQ(mcp::LOCAL_API_PORT, 4001);
    EXPECT_EQ(mcp::local_api_base_url(), "http://127.0.0.1:4001");
}

TEST(JsonRpcErrorReply, CompactWithTheIdAsItCame) {
    // An id may be any JSON value, and each must come back with its type and escapes intact. JSON
    // null is an id like the others and gets a reply.
    const std::vector<std::pair<std::string, std::string>> ids = {
        {"null", "null"}, {"7", "7"}, {R"("a\"b")", R"("a\"b")"}, {R"({"k":[1,2.5]})", R"({"k":[1,2.5]})"}};
    for (const auto& [in, out] : ids) {
        EXPECT_EQ(mcp::jsonrpc_error_reply(Json::parse(in), "m é"), error_line(out, "m é"));
    }
    // No id at all means nobody is waiting for an answer, so no reply is made. This is what
    // separates a missing id from a null one.
    EXPECT_EQ(mcp::jsonrpc_error_reply(std::nullopt, "m"), std::nullopt);
}

TEST(Bridge, PostsEachLineUnchangedWithItsHeaders) {
    test::ScopedAuth auth("Bearer tok-1");
    HttpTestServer server;
    // The blanks and the non-ASCII letter inside the string would show any trimming or re-encoding
    // of the body.
    const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"x":" é "}})";
    run_bridge_with(server.url("/custom/mcp?q=1"), line + "\r\n");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/custom/mcp?q=1"); // the endpoint as given
    EXPECT_EQ(requests[0].body, line);                // "\r" removed, nothing else
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("accept"), "application/json, text/event-stream");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
}

TEST(Bridge, AuthorizationComesFromTheEnvironment) {
    struct Case {
        const char* env;
        // An empty string here means that the request arrives without a usable authorization
        // value.
        std::optional<std::string> header; // nothing: the request fails before it is sent
    };
    // Bytes that are not Unicode count as if the variable were unset. A line feed, a carriage
    // return or the byte 0x01 makes the value unfit for a header, so that request fails, whereas a
    // tab is allowed and passes unchanged.
    const std::vector<Case> cases = {{nullptr, ""},
                                     {"", ""},
                                     {"\xff\xfe", ""},
                                     {"Bearer abc", "Bearer abc"},
                                     {"Bearer a\nb", std::nullopt},
                                     {"Bearer a\rX-Injected: 1", std::nullopt},
                                     {"Bearer a\x01", std::nullopt},
                                     {"Bearer \tb", "Bearer \tb"}};
    for (const auto& c : cases) {
        // Set anew for each case and restored at the end of the iteration, so no case sees the
        // value of the one before.
        test::ScopedAuth auth(c.env);
        // Answers 401 when the value is missing, so those cases also check the error text with the
        // setup hint.
        HttpTestServer server([](const RecordedRequest& r) {
            if (r.header("authorization") == "")
                return CannedAnswer{.status = 401, .body = R"({"error":"missing token"})"};
            return CannedAnswer{.body = "{}"};
        });
        auto run = run_bridge_with(server.url("/mcp"), request(1) + "\n");
        auto requests = server.requests();
        if (c.header) {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].header("authorization"), c.header);
            if (c.header->empty()) {
                EXPECT_EQ(run.output, error_line("1", "missing token" + SETUP_HINT) + "\n");
            }
        } else {
            // The server saw nothing, yet the client still gets an error under its own id and is
            // not left waiting.
            EXPECT_TRUE(requests.empty());
            ASSERT_EQ(run.lines().size(), 1u);
            EXPECT_TRUE(run.lines()[0].starts_with(
                R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"couldn't reach Corvila: )"))
                << run.output;
        }
    }
}

TEST(Bridge, AnswersBecomeOneLineOrAnError) {
    struct Case {
        std::string name;
        CannedAnswer answer;
        std::string output; // what the bridge writes for a request with id 7
    };
    const std::string reply = R"({"jsonrpc":"2.0","id":7,"result":{"a":1}})";
    // Successful bodies are trimmed at both ends, Unicode white space included, and written as one
    // line; nothing is written if nothing remains. The byte 0xff becomes U+FFFD, which is EF BF BD
    // in UTF-8. For other statuses a string under "error" becomes the message, otherwise the
    // status and its phrase do: {"error":5} with 404 gives "Corvila answered 404 Not Found". A
    // body cut short is dropped after a 200, while a 500 still has its status to report.
    const std::vector<Case> cases = {
        {"2xx trimmed", {.body = " \r\n\t" + reply + "\n\n  "}, reply + "\n"},
        {"2xx Unicode space trimmed", {.body = "\u00a0" + reply + "\u2028"}, reply + "\n"},
        {"202 empty", {.status = 202}, ""},
        {"2xx white space only", {.body = " \n\t "}, ""},
        {"JSON-RPC error passed on",
         {.body = R"({"jsonrpc":"2.0","id":7,"error":{"code":-1}})"},
         R"({"jsonrpc":"2.0","id":7,"error":{"code":-1}})"
         "\n"},
        {"invalid UTF-8 body", {.body = "{\"x\":\"\xff\"}"}, "{\"x\":\"\xef\xbf\xbd\"}\n"},
        {"503 with error text",
         {.status = 503, .body = R"({"error":"the connector is off"})"},
         error_line("7", "the connector is off") + "\n"},
        {"401 with error text",
         {.status = 401, .body = R"({"error":"bad token"})"},
         error_line("7", "bad token" + SETUP_HINT) + "\n"},
        {"401 without JSON", {.status = 401}, error_line("7", "Corvila answered 401 Unauthorized" + SETUP_HINT) + "\n"},
        {"500 without JSON",
         {.status = 500, .body = "oops"},
         error_line("7", "Corvila answered 500 Internal Server Error") + "\n"},
        {"404 with a non-string error",
         {.status = 404, .body = R"({"error":5})"},
         error_line("7", "Corvila answered 404 Not Found") + "\n"},
        {"unregistered status", {.status = 432}, error_line("7", "Corvila answered 432 <unknown status code>") + "\n"},
        {"nginx's own status", {.status = 499}, error_line("7", "Corvila answered 499 <unknown status code>") + "\n"},
        {"classic phrase", {.status = 418}, error_line("7", "Corvila answered 418 I'm a teapot") + "\n"},
        {"redirect not followed",
         {.status = 307, .headers = {{"location", "/elsewhere"}}},
         error_line("7", "Corvila answered 307 Temporary Redirect") + "\n"},
        {"2xx body cut short", {.raw = "HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n{\"par"}, ""},
        {"500 body cut short",
         {.raw = "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 50\r\n\r\n{\"error\""},
         error_line("7", "Corvila answered 500 Internal Server Error") + "\n"},
    };
    for (const auto& c : cases) {
        // The handler refers to `c`, which is fine because the server ends with the iteration.
        HttpTestServer server([&](const RecordedRequest&) { return c.answer; });
        auto run = run_bridge_with(server.url("/mcp"), request(7) + "\n");
        EXPECT_EQ(run.output, c.output) << c.name;
        // A single request also shows that the redirect was not followed and that failures are not
        // retried.
        EXPECT_EQ(server.request_count(), 1u) << c.name;
    }
}

TEST(Bridge, BlankLinesAreSkippedAndTheLastLineNeedsNoLineBreak) {
    HttpTestServer server(echo_ids());
    // Four blank lines come first: empty, spaces, a tab with "\r", and a no-break space. Request 2
    // ends at end of input, without a line break.
    auto run = run_bridge_with(server.url("/mcp"), "\n   \n\t\r\n\u00a0\n" + request(1) + "\r\n\n" + request(2));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> bodies = {requests[0].body, requests[1].body};
    // The two requests are in flight together and may reach the server in either order.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{request(1), request(2)}));
    EXPECT_EQ(run.lines().size(), 2u);
}

TEST(Bridge, LinesLongerThanTheReadBufferArriveWhole) {
    HttpTestServer server;
    // 15 characters before the padding, 30000 of padding and 2 after it make 30017, so the loop
    // below does 31 writes, the last of 17 bytes.
    const std::string line = R"({"id":1,"pad":")" + std::string(30000, 'x') + "\"}";
    run_bridge_with(server.url("/mcp"), [&](int fd) {
        // Dribbled in small writes, so the line spans many reads.
        for (std::size_t i = 0; i < line.size(); i += 1000)
            test::write_all(fd, line.substr(i, 1000));
        // Only this line break completes the line, so all the earlier pieces have to be kept until
        // it arrives.
        test::write_all(fd, "\n");
    });
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].body, line);
}

TEST(Bridge, WithTheAppClosedEveryRequestWithAnIdGetsTheNotRunningError) {
    // Six lines, of which three carry an id: 1, null and "x-2". The notification, the text that is
    // not JSON and the array have no id to answer, so their failures produce no output.
    const std::string input = R"({"jsonrpc":"2.0","id":1,"method":"a"})"
                              "\n"
                              R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                              "\n"
                              R"({"jsonrpc":"2.0","id":null,"method":"b"})"
                              "\n"
                              "not json at all\n"
                              R"(["id", 5])"
                              "\n"
                              R"({"jsonrpc":"2.0","id":"x-2","method":"c"})"
                              "\n";
    const test::RefusingPort closed;
    auto run = run_bridge_with("http://127.0.0.1:" + std::to_string(closed.port()) + "/mcp", input);
    auto lines = run.lines();
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {error_line("1", NOT_RUNNING), error_line("null", NOT_RUNNING),
                                         error_line(R"("x-2")", NOT_RUNNING)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(run.finished);
}

TEST(Bridge, EndpointsThatAreNotUsableUrlsGiveCouldNotReach) {
    // Among these are a scheme other than HTTP and a port above 65535. The notification sent along
    // must add no line, hence exactly one reply per endpoint.
    for (std::string endpoint : {"not a url", "ftp://127.0.0.1/mcp", "http://127.0.0.1:99999/mcp", ""}) {
        auto run = run_bridge_with(endpoint, request(3) + "\n" +
                                                 R"({"method":"n"})"
                                                 "\n");
        auto lines = run.lines();
        ASSERT_EQ(lines.size(), 1u) << endpoint;
        Json reply = Json::parse(lines[0]);
        EXPECT_EQ(reply["id"], 3);
        std::string message = reply["error"]["message"];
        EXPECT_TRUE(message.starts_with("couldn't reach Corvila: ")) << endpoint << ": " << message;
        // Some reason has to follow the prefix; its wording is left open.
        EXPECT_GT(message.size(), std::string("couldn't reach Corvila: ").size()) << endpoint;
    }
}

TEST(Bridge, RepliesAreWrittenInTheOrderTheyComplete) {
    // Request 1 is held for 400 ms and request 2 is answered at once, so the second reply
    // overtakes the first. Clients match replies by id, not by position.
    HttpTestServer server(echo_ids({{1, 400ms}}));
    auto run = run_bridge_with(server.url("/mcp"), request(1) + "\n" + request(2) + "\n");
    EXPECT_EQ(run.lines(), (std::vector<std::string>{result_line(2), result_line(1)}));
}

TEST(Bridge, EndOfInputWaitsForRequestsInFlight) {
    // Input ends at once, while both answers are still pending. The bridge may return only after
    // the slower one, at 500 ms, and request 2 finishes first at about 300 ms.
    HttpTestServer server(echo_ids({{1, 500ms}, {2, 300ms}}));
    auto run = run_bridge_with(server.url("/mcp"), request(1) + "\n" + request(2) + "\n");
    EXPECT_TRUE(run.finished);
    EXPECT_GE(run.duration, 500ms);
    EXPECT_LT(run.duration, 900ms); // concurrently, not one after the other
    EXPECT_EQ(run.lines(), (std::vector<std::string>{result_line(2), result_line(1)}));
}

TEST(Bridge, InvalidUtf8EndsReadingButStartedRequestsComplete) {
    // The 300 ms delay outlasts the first 50 ms pause, so request 1 is still in flight when the
    // bad bytes arrive.
    HttpTestServer server(echo_ids({{1, 300ms}}));
    auto run = run_bridge_with(server.url("/mcp"), [&](int fd) {
        test::write_all(fd, request(1) + "\n");
        std::this_thread::sleep_for(50ms);
        // 0xC3 opens a two-byte sequence, and 0x28 cannot continue it. Request 2 is valid but
        // comes after the bad line in the same write, so it is not sent either.
        test::write_all(fd, "{\"id\":9,\"x\":\"\xc3\x28\"}\n" + request(2) + "\n");
        std::this_thread::sleep_for(50ms);
        test::write_all(fd, request(3) + "\n");
    });
    EXPECT_EQ(run.lines(), (std::vector<std::string>{result_line(1)}));
    // Request 3, written later on its own, is not read as input any more.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(Bridge, ReplyLinesStayWholeUnderConcurrentWrites) {
    const std::string big(100000, 'y'); // larger than a pipe's buffer
    // The answer is not valid JSON, which does not matter here: a successful body is passed on
    // without being parsed. Starting it with the request makes each line distinct.
    HttpTestServer server([&](const RecordedRequest& r) { return CannedAnswer{.body = r.body + big}; });
    std::string input;
    std::vector<std::string> expected;
    for (int id = 0; id < 20; ++id) {
        input += request(id) + "\n";
        expected.push_back(request(id) + big);
    }
    auto lines = run_bridge_with(server.url("/mcp"), input).lines();
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    // Compared as a plain bool, because printing both sides on failure would dump about 2 MB each.
    EXPECT_TRUE(lines == expected) << lines.size() << " lines";
}

// The real descriptors: nothing but replies reaches standard output.
TEST(Bridge, UsesStandardInputAndOutput) {
    HttpTestServer server([](const RecordedRequest& r) {
        // The notification gets the endpoint's usual empty 202.
        if (r.body.find("\"id\"") == std::string::npos) return CannedAnswer{.status = 202};
        return CannedAnswer{.body = "{\"ok\":true}\n"};
    });
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    // Written before anything reads; this works because two short lines fit into the pipe's
    // buffer. Closing the write end then gives the bridge its end of input.
    test::write_all(in[1], request(1) + "\n" +
                               R"({"method":"n"})"
                               "\n");
    ::close(in[1]);

    // Text still buffered by the test runner must leave now, or it would be flushed into the pipe
    // and look like bridge output.
    std::fflush(stdout);
    int saved_in = ::dup(STDIN_FILENO), saved_out = ::dup(STDOUT_FILENO);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    {
        // The inner scope destroys the event loop before the real descriptors are put back.
        asio::io_context io(1);
        asio::co_spawn(io, mcp::run_bridge(server.url("/mcp")), asio::detached);
        io.run_for(30s);
    }
    // Anything printed through stdio during the run is pushed into the pipe here, so that the
    // comparison below catches it.
    std::fflush(stdout);
    ::dup2(saved_in, STDIN_FILENO);
    ::dup2(saved_out, STDOUT_FILENO);
    // Standard output was already pointed back, so closing out[1] removes the last write end and
    // lets the read loop end.
    for (int fd : {saved_in, saved_out, in[0], out[1]})
        ::close(fd);

    std::string output;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    // The body's own line break is trimmed and exactly one is written; the 202 adds nothing.
    EXPECT_EQ(output, "{\"ok\":true}\n");
}

// The built executable in bridge mode, when this build has one.
TEST(Bridge, ExecutableInBridgeModeWritesOnlyRepliesAndExitsZero) {
    const std::filesystem::path exe = std::filesystem::path(CORVILA_BUILD_DIR) / "corvila";
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << exe << " is not built";
    HttpTestServer server(echo_ids());
    test::TempDir dir;
    auto env = test::current_environment();
    env["CORVILA_AUTH"] = "Bearer sub";
    // The most talkative setting, so log lines sent to standard output would show up among the
    // replies.
    env["CORVILA_LOG"] = "trace";
    const auto input = dir / "input";
    {
        std::FILE* f = std::fopen(input.c_str(), "w");
        std::fputs((request(1) + "\n" +
                    R"({"method":"n"})"
                    "\n" +
                    request(2) + "\n")
                       .c_str(),
                   f);
        // Closing flushes the text to disk before the shell opens the file as the child's input.
        std::fclose(f);
    }
    // The harness gives the child no standard input of ours; a shell wires the file in.
    test::Subprocess child({"/bin/sh", "-c", "exec \"$0\" mcp-bridge \"$1\" ignored < \"$2\"", exe.string(),
                            server.url("/mcp"), input.string()},
                           env, dir.path());
    // End of the input file is what makes the child finish, and it has to count as success.
    EXPECT_EQ(child.wait_for(30s), 0);
    // Wrapping the text in a BridgeRun reuses lines(), which also fails the test if the last line
    // is unfinished.
    auto lines = test::BridgeRun{.output = child.stdout_text()}.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{result_line(1), result_line(2)}));
    // Three requests but two lines: the notification is posted as well, and its 202 leaves no
    // output.
    ASSERT_EQ(server.request_count(), 3u);
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sub");
}
