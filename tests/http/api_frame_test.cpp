// The local API's frame over a real connection: routes, layers, the static folder and
// the page fallback.
#include "app/route_table.hpp"
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace corvila;
using namespace corvila::test;

namespace {

// Compared against a one-element vector, so a vary header that is missing, repeated or split over
// several lines fails as well as one with other text.
constexpr const char* VARY = "origin, access-control-request-method, access-control-request-headers";

// One backend serves the whole suite, so its static folder keeps what earlier tests left there. A
// test that depends on index.html being present or absent must write or remove it first.
class ApiFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { backend = new BackendFixture(); }
    static void TearDownTestSuite() {
        delete backend;
        backend = nullptr;
    }
    static BackendFixture* backend;

    // Sends one request and returns the parsed answer. The HEAD flag matters because such an
    // answer may state a content-length with no body behind it. A failed exchange is recorded as a
    // test failure and yields a default response, since a fatal ASSERT cannot be used in a
    // function that returns a value.
    static RawResponse call(const std::string& method, const std::string& target, const std::string& headers = {},
                            const std::string& body = {}) {
        auto r = raw_request(backend->port(), request_text(method, target, backend->port(), headers, body),
                             method == "HEAD");
        EXPECT_TRUE(r.has_value()) << method << " " << target;
        return r.value_or(RawResponse{});
    }
    // Opening the stream truncates the old page, and the temporary is destroyed at the end of the
    // statement, so the text is on file before the next request goes out.
    static void write_start_page(const std::string& text) {
        std::ofstream(backend->static_dir() / "index.html") << text;
    }
};
BackendFixture* ApiFrame::backend = nullptr;

// Which CORS headers a row expects. Both answer and preflight carry allow-origin and vary; answer
// adds expose-headers, preflight adds allow-methods, and none has no allow-origin, expose-headers
// or allow-methods.
enum class Cors { none, answer, preflight };

struct FrameCase {
    const char* method;
    const char* target;
    int status;
    const char* allow; // nullptr: no allow header
    Cors cors;
};

} // namespace

TEST_F(ApiFrame, RouteTableSweep) {
    // The last row expects 404 for a page path, which holds only without a start page. Removing a
    // file that is not there is no error, so the test runs in any order.
    std::filesystem::remove(backend->static_dir() / "index.html");
    // The allow text is compared exactly, order included. On /mcp, GET, HEAD and DELETE are told
    // "POST" while PUT is told all four methods, so the two kinds of refusal must stay apart.
    // Unknown paths answer 404 to GET but 405 with "GET,HEAD" to POST and OPTIONS, even below
    // /api.
    const FrameCase cases[] = {
        {"GET", "/api/tags", 401, nullptr, Cors::answer},
        {"HEAD", "/api/tags", 401, nullptr, Cors::answer},
        {"GET", "/api/auth/google/config", 200, nullptr, Cors::answer}, // open, and no cloud to ask
        {"PATCH", "/api/tags", 405, "GET,HEAD,POST", Cors::answer},
        {"DELETE", "/api/fs/list", 405, "GET,HEAD", Cors::answer},
        {"PUT", "/api/tags/all", 405, "DELETE", Cors::answer},
        {"DELETE", "/api/tags/names", 405, "GET,HEAD", Cors::answer},
        {"OPTIONS", "/api/tags", 200, nullptr, Cors::preflight},
        {"OPTIONS", "/api/peer/devices/d1/fs/list", 200, nullptr, Cors::preflight},
        {"GET", "/mcp", 405, "POST", Cors::answer},
        {"DELETE", "/mcp", 405, "POST", Cors::answer},
        {"HEAD", "/mcp", 405, "POST", Cors::answer},
        {"PUT", "/mcp", 405, "POST,GET,HEAD,DELETE", Cors::answer},
        {"POST", "/api/auth/register", 415, nullptr, Cors::answer}, // open: the body reader refuses
        {"GET", "/api/tags/", 404, nullptr, Cors::none},
        {"GET", "/api/unknown", 404, nullptr, Cors::none},
        {"GET", "/apiary", 404, nullptr, Cors::none},
        {"POST", "/unknown", 405, "GET,HEAD", Cors::none},
        {"POST", "/api/unknown", 405, "GET,HEAD", Cors::none},
        {"OPTIONS", "/unknown", 405, "GET,HEAD", Cors::none},
        {"GET", "/settings", 404, nullptr, Cors::none}, // no start page in the folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto r = call(c.method, c.target);
        EXPECT_EQ(r.status, c.status);
        // Comparing optionals tells a missing allow header from an empty one: a nullptr row passes
        // only if the header is absent.
        EXPECT_EQ(r.header("allow"), c.allow ? std::optional<std::string>(c.allow) : std::nullopt);
        EXPECT_EQ(r.header("access-control-allow-origin").has_value(), c.cors != Cors::none);
        if (c.cors != Cors::none) {
            EXPECT_EQ(r.headers_named("vary"), std::vector<std::string>{VARY});
        }
        EXPECT_EQ(r.header("access-control-expose-headers").has_value(), c.cors == Cors::answer);
        EXPECT_EQ(r.header("access-control-allow-methods").has_value(), c.cors == Cors::preflight);
        if (c.status == 501 && std::string(c.method) != "HEAD") {
            EXPECT_EQ(r.body, R"({"error":"not implemented"})");
        }
        // HEAD answers have no body to compare, so only their status and headers are checked.
        if (c.status == 401 && std::string(c.method) != "HEAD") {
            EXPECT_EQ(r.body, R"({"error":"missing authorization header"})");
        }
        if (c.status == 405 || c.status == 404 || c.cors == Cors::preflight) {
            EXPECT_EQ(r.body, "");
        }
    }
}

TEST_F(ApiFrame, TheTableHoldsEveryRouteOnce) {
    // Only methods, paths and the protection flag are read here and no handler runs, so a null
    // argument is enough.
    const auto table = app::route_table(nullptr);
    std::set<std::string> paths, routes;
    std::size_t without_session = 0;
    // insert().second is false when the same method and path were seen before. The path set is
    // smaller than the table because several methods may share one path: 120 routes lie on 97
    // paths.
    for (const auto& route : table) {
        paths.insert(route.path);
        EXPECT_TRUE(routes.insert(route.method + " " + route.path).second) << route.method << " " << route.path;
        if (!route.is_protected()) ++without_session;
    }
    // These totals change with each route added or removed. The count of 16 also catches a route
    // that loses or gains its session check while the table keeps its size.
    EXPECT_EQ(table.size(), 120u);
    EXPECT_EQ(paths.size(), 97u);
    EXPECT_EQ(without_session, 16u);
    EXPECT_EQ(table.front().path, "/api/auth/login");
    EXPECT_EQ(table.back().path, "/api/mcp/clients/:id");
}

TEST_F(ApiFrame, PageFallbackServesTheStartPageOnlyForTheStaticFoldersMisses) {
    // Written here because another test removes the page from the shared folder.
    write_start_page("<p>start</p>");
    // No such file exists, so the fallback answers. Its content type names a charset, while the
    // page served as a file at "/" has plain text/html, which shows which of the two replied.
    auto view = call("GET", "/some/view");
    EXPECT_EQ(view.status, 200);
    EXPECT_EQ(view.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(view.body, "<p>start</p>");
    EXPECT_FALSE(view.header("access-control-allow-origin").has_value());

    auto head = call("HEAD", "/some/view");
    EXPECT_EQ(head.status, 200);
    // The length of the page GET would send: 3 bytes for the opening tag, 5 for the word and 4 for
    // the closing tag make 12.
    EXPECT_EQ(head.header("content-length"), "12");

    auto root = call("GET", "/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.header("content-type"), "text/html"); // the folder index, served as a file
    EXPECT_EQ(root.body, "<p>start</p>");

    // The start page exists now, yet these still answer 404. "/apiary" shows that the exclusion
    // reaches beyond paths below "/api/".
    for (auto path : {"/api/unknown", "/apiary", "/api/tags/"})
        EXPECT_EQ(call("GET", path).status, 404) << path;
    EXPECT_EQ(call("POST", "/some/view").status, 405);
}

TEST_F(ApiFrame, ForeignOriginsAndHostsAreRefusedBeforeAnyHandler) {
    const auto port = std::to_string(backend->port());
    struct OriginCase {
        const char* method;
        std::string headers;
        int status;
    };
    // The backend's own port is part of the allowed origins, so those rows are built at run time.
    // A request without an origin header passes, while the literal origin "null" does not.
    const OriginCase cases[] = {
        {"GET", "", 200},
        {"GET", "origin: corvila://localhost\r\n", 200},
        {"GET", "origin: http://127.0.0.1:" + port + "\r\n", 200},
        {"GET", "origin: http://localhost:" + port + "\r\n", 200},
        {"GET", "origin: http://localhost:1420\r\n", 200},
        {"GET", "origin: https://evil.example\r\n", 403},
        {"GET", "origin: null\r\n", 403},
        {"OPTIONS", "origin: https://evil.example\r\naccess-control-request-method: DELETE\r\n", 403},
        {"OPTIONS", "origin: http://127.0.0.1:1420\r\n", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        // This route needs no session, so a refusal here comes from the origin check and not from
        // a missing token.
        auto r = call(c.method, "/api/auth/google/config", c.headers);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(r.body, R"({"error":"origin not allowed"})");
            // Without allow-origin a browser also keeps the answer from the calling page.
            EXPECT_FALSE(r.header("access-control-allow-origin").has_value());
        }
    }
    // A name that resolves to us but is not ours: DNS rebinding.
    auto rebound =
        raw_request(backend->port(), "GET /api/auth/google/config HTTP/1.1\r\nhost: evil.example:" + port + "\r\n\r\n");
    // Stops the test here if no answer came, since the next line dereferences the optional.
    ASSERT_TRUE(rebound);
    // The port is right and no origin header is sent, so only the host name can cause the refusal.
    EXPECT_EQ(rebound->status, 403);
}

TEST_F(ApiFrame, ProtectedRoutesRunTheSessionCheckBeforeAnythingElse) {
    const auto token = backend->guest_token();
    struct Case {
        std::string target, headers;
        int status;
        const char* body;
    };
    // The token is accepted from the header or from the token query parameter. A wrong scheme and
    // a token with one extra character each get their own message, so the bodies show which step
    // refused.
    const Case cases[] = {
        {"/api/tags?path=/x", "authorization: Bearer " + token + "\r\n", 200, "[]"},
        {"/api/tags?path=/x&token=" + token, "", 200, "[]"},
        {"/api/tags", "authorization: Basic x\r\n", 401, R"({"error":"expected Bearer token"})"},
        {"/api/tags", "authorization: Bearer " + token + "x\r\n", 401, R"({"error":"invalid or expired token"})"},
        // The session check comes before the query reader: no path, still 401.
        {"/api/fs/list", "", 401, R"({"error":"missing authorization header"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.headers);
        auto r = call("GET", c.target, c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST_F(ApiFrame, AnUnreadBodyIsDrainedOrTheConnectionClosedNeverParsedAsARequest) {
    const auto port = backend->port();
    {
        // Both requests share one connection, so body bytes left over from the first would be
        // taken as the start of the next request.
        RawConnection c(port);
        // The body looks like a request of its own; it must not be answered as one.
        const std::string smuggled = "GET /api/ai/status HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n";
        c.send(request_text("POST", "/api/tags", port, "content-type: application/json\r\n", smuggled));
        c.send(request_text("GET", "/api/fs/roots", port));
        auto first = c.read_response();
        auto second = c.read_response();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->status, 401); // refused before the body was read
        // No token was sent here either. An answer at all shows that the connection was still
        // usable after the unread body.
        EXPECT_EQ(second->status, 401);
        // Two requests allow two answers. A third within 200 ms would mean that the body text had
        // been parsed as a request.
        EXPECT_FALSE(c.read_response(false, std::chrono::milliseconds(200)).has_value());
    }
    {
        // Waiting for "100 Continue" that never comes: the answer, then the end.
        RawConnection c(port);
        // The headers announce 5000000 bytes but none follow, so the server cannot wait to drain
        // them; it has to answer and then close.
        c.send("POST /api/tags HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) +
               "\r\nexpect: 100-continue\r\ncontent-length: 5000000\r\n\r\n");
        auto answer = c.read_response();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 401);
        EXPECT_TRUE(c.closed_by_peer());
    }
}

TEST_F(ApiFrame, OversizedHeadersGet431) {
    // 1100 * 1024 is 1126400 bytes, somewhat more than 1 MiB. The server must still send a
    // readable 431 and not just drop the connection.
    std::string big(1100 * 1024, 'a');
    auto r = raw_request(backend->port(), "GET /api/tags HTTP/1.1\r\nhost: 127.0.0.1\r\nx-big: " + big + "\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
}
