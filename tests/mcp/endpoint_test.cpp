// POST /mcp and the token routes over real HTTP: what the SDK never sends.
#include "mcp/tokens.hpp"
#include "routes/auth_client.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <fstream>
#include <regex>

using namespace corvila;
using namespace corvila::test;

namespace {

// Every 401 from /mcp has this same body, whether no token came or a wrong one. What differs is
// the challenge header below.
const std::string REQUIRED = R"({"error":"a Corvila access token is required"})";
// This is the challenge when no bearer token could be read from the request at all; the one with
// error="invalid_token" answers a token that was read but not accepted.
const std::string CHALLENGE = R"(Bearer realm="Corvila")";
const std::string INVALID = R"(Bearer realm="Corvila", error="invalid_token")";
// A ping, and a call of a tool whose token check shares its trip to the pool: both are
// refused alike.
const std::string PING = R"({"id":1,"method":"ping"})";
// The path isn't expected to exist, so with a valid token the tool gives a known error text, and
// no file has to be set up.
const std::string READ_CALL =
    R"({"id":1,"method":"tools/call","params":{"name":"read_text_file","arguments":{"path":"/nothing/here"}}})";
// The J delimiter is needed because the text contains )" and would end a plain raw string there.
const std::string OFF =
    R"J({"error":"the Claude connector is turned off in Corvila (account menu → Connect Claude)"})J";

// Two kinds of credentials are in play, both sent as bearer tokens: the guest session for the /api
// routes, through api, and an access token for /mcp, through mcp. Both go down to send, which
// writes the request by hand, so a test controls each header and can send what a client library
// would refuse to.
class McpEndpoint : public testing::Test {
protected:
    RawResponse send(const std::string& method, const std::string& target, const std::string& body = {},
                     const std::string& headers = {}) {
        std::string extra = headers;
        // A POST or PUT states its length even when the body is empty, so the server sees
        // "content-length: 0" and can answer the empty message with a parse error.
        if (!body.empty() || method == "POST" || method == "PUT")
            extra += "content-length: " + std::to_string(body.size()) + "\r\n";
        auto r = raw_request(backend.port(), request_text(method, target, backend.port(), extra, body));
        // A lost connection is recorded as a failure, and the empty answer lets the caller go on
        // to its own expectations without reading an empty optional.
        if (!r) ADD_FAILURE() << method << " " << target << ": no answer";
        return r.value_or(RawResponse{});
    }

    RawResponse api(const std::string& method, const std::string& target, const std::string& body = {}) {
        std::string headers = "authorization: Bearer " + session + "\r\n";
        if (!body.empty()) headers += "content-type: application/json\r\n";
        return send(method, target, body, headers);
    }

    // The answer to this request is where the token's text has to be picked up: the database keeps
    // a hash of it, so it can't be read back later.
    mcp::CreatedToken new_token(const std::string& name = "test") {
        auto r = api("POST", "/api/mcp/tokens", Json{{"name", name}}.dump());
        EXPECT_EQ(r.status, 200) << r.body;
        auto answer = Json::parse(r.body);
        return {answer["id"], answer["token"]};
    }

    // An empty authorization leaves the header out altogether, which isn't the same case as a
    // header with an empty value. No content type is sent either.
    RawResponse mcp(const std::string& body, const std::string& authorization) {
        return send("POST", "/mcp", body, authorization.empty() ? "" : "authorization: " + authorization + "\r\n");
    }

    RawResponse mcp(const std::string& body) { return mcp(body, "Bearer " + token.token); }

    // This opens its own connection to the running back end's database and closes it on return.
    // The statement is committed by then, so the next request sees the change. An SQL error throws
    // and fails the test.
    void sql(const std::string& statement) {
        SQLite::Database db((backend.data_dir() / "data.db").string(), SQLite::OPEN_READWRITE);
        db.exec(statement);
    }

    // The order of these members matters: the initializers run from top to bottom, the session
    // needs the running back end, and creating the token needs both. Every test therefore starts
    // with exactly one token in the table.
    BackendFixture backend;
    std::string session = backend.guest_token();
    mcp::CreatedToken token = new_token();
};

TEST_F(McpEndpoint, AnswersEachMessageByTheRules) {
    // The object around "params" is a level of its own, so 127 brackets make a depth of 128, which
    // is accepted, and 128 brackets make 129, which is a parse error.
    const std::string nested128 = std::string(127, '[') + std::string(127, ']');
    const std::string nested129 = std::string(128, '[') + std::string(128, ']');
    struct Case {
        std::string body;
        int status;
        std::string answer;
    };
    // Text that doesn't parse gives -32700; JSON that isn't an object with a string "method" gives
    // -32600. Both answer with a null id, even when the body had one. Without an "id" the message
    // is a notification: 202 and no body, even for tools/call. A null id does count as an id, and
    // any JSON value is sent back as it came. "jsonrpc" may be left out. A call without a usable
    // tool name is a protocol error, but an unknown tool is a normal result with isError set.
    const std::vector<Case> cases = {
        {"[]", 200, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"expected one JSON-RPC request"}})"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 200,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"expected one JSON-RPC request"}})"},
        {"{", 200, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
        {"1 2", 200, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
        {"", 200, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
        {R"({"id":1,"method":"ping"} x)", 200,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
        {R"({"id":1,"method":"ping"} )"
         "\r\n\t",
         200, R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {R"({"id":1,"method":"ping","params":)" + nested128 + "}", 200, R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {R"({"id":1,"method":"ping","params":)" + nested129 + "}", 200,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
        {R"({"jsonrpc":"2.0"})", 200,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"expected one JSON-RPC request"}})"},
        {R"({"id":1,"method":5})", 200,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"expected one JSON-RPC request"}})"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
        {R"({"method":"tools/call","params":{"name":"list_locations"}})", 202, ""},
        {R"({"jsonrpc":"2.0","id":3,"method":"notifications/initialized"})", 200,
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: notifications/initialized"}})"},
        {R"({"id":null,"method":"ping"})", 200, R"({"jsonrpc":"2.0","id":null,"result":{}})"},
        {R"({"id":{"a":[1,2.5]},"method":"ping"})", 200, R"({"jsonrpc":"2.0","id":{"a":[1,2.5]},"result":{}})"},
        {R"({"id":"x","method":"Ping"})", 200,
         R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"method not found: Ping"}})"},
        {R"({"id":1,"method":"tools/call","params":{"name":5}})", 200,
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"missing tool name"}})"},
        {R"({"id":1,"method":"tools/call","params":[1]})", 200,
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"missing tool name"}})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"nope","arguments":[1]}})", 200,
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"unknown tool: nope"}],"isError":true}})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"list_tags"}})", 200,
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"No tags yet.\n\nNo groups yet."}],"isError":false}})"},
    };
    for (const auto& c : cases) {
        auto r = mcp(c.body);
        // The message is cut to 80 characters, or the nested cases would fill the output with
        // brackets.
        EXPECT_EQ(r.status, c.status) << c.body.substr(0, 80);
        EXPECT_EQ(r.body, c.answer) << c.body.substr(0, 80);
        if (c.status == 200) {
            EXPECT_EQ(r.header("content-type"), "application/json") << c.body.substr(0, 80);
        }
    }
}

TEST_F(McpEndpoint, NegotiatesTheProtocolVersion) {
    // A known version is sent back as asked. An unknown one, one that isn't a string, and params
    // that aren't an object all get the server's own default and no error.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
        {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
        {R"({"protocolVersion":5})", "2025-06-18"},
        {"null", "2025-06-18"},
        {"[]", "2025-06-18"},
    };
    for (const auto& [params, version] : cases) {
        auto r = mcp(R"({"id":1,"method":"initialize","params":)" + params + "}");
        // The test has to stop here on a failure, because the next line parses the body and reads
        // into it.
        ASSERT_EQ(r.status, 200);
        const auto result = Json::parse(r.body)["result"];
        EXPECT_EQ(result["protocolVersion"], version) << params;
        EXPECT_EQ(result["serverInfo"].dump(), R"({"name":"corvila","title":"Corvila","version":"1.0.0"})");
        EXPECT_EQ(result["capabilities"].dump(), R"({"tools":{"listChanged":false}})");
    }
    // Leaving out params altogether must work too. Just the beginning of the instructions is
    // compared, so the rest of the text can change without touching this test.
    auto r = mcp(R"({"id":1,"method":"initialize"})");
    EXPECT_TRUE(Json::parse(r.body)["result"]["instructions"].get<std::string>().starts_with(
        "Corvila is a file manager for the files on this computer"));
}

TEST_F(McpEndpoint, TakesOnlyABearerTokenInVisibleAscii) {
    struct Case {
        std::string authorization; // "" sends no header
        int status;
        std::optional<std::string> challenge;
    };
    // The scheme is matched exactly, with its capital and a space after it; anything else counts
    // as no token and gets the plain challenge. Further spaces or tabs before the token are
    // skipped, as is white space after it. The token itself must match whole: one more letter at
    // the end makes it invalid. An empty optional means that the challenge header must not be
    // there.
    const std::vector<Case> cases = {
        {"", 401, CHALLENGE},
        {"bearer " + token.token, 401, CHALLENGE},
        {"Basic " + token.token, 401, CHALLENGE},
        {"Bearer" + token.token, 401, CHALLENGE},
        {"Bearer \xc2\xa0" + token.token, 401, CHALLENGE}, // not ASCII: no token at all
        // HTTP drops white space at the end of a field value: "Bearer " arrives as "Bearer".
        {"Bearer ", 401, CHALLENGE},
        {"Bearer   \t", 401, CHALLENGE},
        {"Bearer x", 401, INVALID},
        {"Bearer   x", 401, INVALID},
        {"Bearer " + token.token + "x", 401, INVALID},
        {"Bearer " + token.token, 200, std::nullopt},
        {"Bearer    " + token.token + " \t ", 200, std::nullopt},
        {"Bearer \t" + token.token, 200, std::nullopt},
    };
    for (const std::string& body : {PING, READ_CALL})
        for (const auto& c : cases) {
            auto r = mcp(body, c.authorization);
            EXPECT_EQ(r.status, c.status) << c.authorization << " " << body;
            EXPECT_EQ(r.header("www-authenticate"), c.challenge) << c.authorization << " " << body;
            if (c.status == 401) {
                EXPECT_EQ(r.body, REQUIRED) << c.authorization << " " << body;
            }
        }
    // With a valid token the same call reaches the tool and gets the tool's own answer, so the
    // refusals above were due to the authorization and not to the body.
    EXPECT_EQ(
        mcp(READ_CALL).body,
        R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"nothing at /nothing/here"}],"isError":true}})");
}

TEST_F(McpEndpoint, RefusesExpiredTokens) {
    // The first halves are SQL literals, hence the inner quotes. NULL means no expiry. A small "t"
    // and an offset other than Z are read as valid times. A text that isn't a real time, such as
    // 30 February, a word or nothing at all, counts as expired, even when its year lies far ahead.
    const std::pair<std::string, int> cases[] = {
        {"NULL", 200},
        {"'2999-01-01T00:00:00Z'", 200},
        {"'2999-01-01t00:00:00+01:00'", 200},
        {"'2000-01-01T00:00:00Z'", 401},
        {"'2999-02-30T00:00:00Z'", 401},
        {"'tomorrow'", 401},
        {"''", 401},
    };
    for (const auto& [expires_at, status] : cases) {
        // No WHERE is needed, as the token made by the fixture is the only row.
        sql("UPDATE mcp_tokens SET expires_at = " + expires_at);
        for (const std::string& body : {PING, READ_CALL}) {
            auto r = mcp(body);
            EXPECT_EQ(r.status, status) << expires_at << " " << body;
            if (status == 401) {
                EXPECT_EQ(r.header("www-authenticate"), INVALID) << expires_at << " " << body;
            }
        }
    }
}

TEST_F(McpEndpoint, RecordsEveryAcceptedRequest) {
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)";
    // The time is recorded once the token is accepted, whatever becomes of the message: a
    // notification, text that doesn't parse, an unknown method and a tool call all count.
    for (const std::string& body : {std::string(R"({"method":"notifications/initialized"})"), std::string("{"),
                                    std::string(R"({"id":1,"method":"x"})"), READ_CALL}) {
        // Clearing the column before each request proves that the value found afterwards was
        // written by that request.
        sql("UPDATE mcp_tokens SET last_used_at = NULL");
        mcp(body);
        const auto used = db_text(backend, "SELECT last_used_at FROM mcp_tokens");
        // The test must stop when there is no value, because the next line reads it.
        ASSERT_TRUE(used) << body;
        EXPECT_TRUE(std::regex_match(*used, std::regex(stamp))) << *used;
    }
    // The other half of the rule: a request with a wrong token leaves the column NULL, which
    // db_text returns as an empty optional.
    sql("UPDATE mcp_tokens SET last_used_at = NULL");
    for (const std::string& body : {PING, READ_CALL})
        mcp(body, "Bearer wrong");
    EXPECT_EQ(db_text(backend, "SELECT last_used_at FROM mcp_tokens"), std::nullopt);
}

TEST_F(McpEndpoint, TheSwitchComesBeforeTheToken) {
    EXPECT_EQ(api("PUT", "/api/mcp/settings", R"({"enabled":false})").body, R"({"enabled":false})");
    EXPECT_EQ(api("GET", "/api/mcp/settings").body, R"({"enabled":false})");
    // No token, a wrong one and a valid one all get the same 503, so a client learns that the
    // connector is off before its token is looked at.
    for (const std::string& body : {PING, READ_CALL})
        for (const std::string& authorization : {std::string(), std::string("Bearer x"), "Bearer " + token.token}) {
            auto r = mcp(body, authorization);
            EXPECT_EQ(r.status, 503) << authorization << " " << body;
            EXPECT_EQ(r.body, OFF);
        }
    // Other methods are refused with 405 even while the switch is off and without a token, so the
    // method is checked before either of them.
    for (const std::string method : {"GET", "DELETE"}) {
        auto r = send(method, "/mcp");
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.header("allow"), "POST");
        EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(api("PUT", "/api/mcp/settings", R"({"enabled":true})").body, R"({"enabled":true})");
    EXPECT_EQ(mcp(R"({"id":1,"method":"ping"})").status, 200);

    // With no settings row the state is neither on nor off. The answer is then a 404, even for the
    // valid token these requests carry.
    sql("DELETE FROM mcp_settings");
    for (const std::string& body : {PING, READ_CALL}) {
        auto r = mcp(body);
        EXPECT_EQ(r.status, 404) << body;
        EXPECT_EQ(r.body, R"({"error":"resource not found"})");
    }
}

TEST_F(McpEndpoint, ReadsTheBodyWhateverItsTypeAndChecksTheOrigin) {
    const std::string ping = R"({"id":1,"method":"ping"})";
    const std::string auth = "authorization: Bearer " + token.token + "\r\n";
    EXPECT_EQ(send("POST", "/mcp", ping, auth + "content-type: text/plain\r\n").status, 200);
    // The token is valid in this request and in the next, so the 403 comes from the origin or host
    // alone.
    auto r = send("POST", "/mcp", ping, auth + "origin: https://evil.example\r\n");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"error":"origin not allowed"})");
    // This request is written out in full so that its host header can name another machine, though
    // the connection goes to the local port.
    r = raw_request(backend.port(), "POST /mcp HTTP/1.1\r\nhost: attacker.example:80\r\n" + auth +
                                        "content-length: " + std::to_string(ping.size()) + "\r\n\r\n" + ping)
            .value();
    EXPECT_EQ(r.status, 403);
}

TEST_F(McpEndpoint, ListsTheCatalogueByteForByte) {
    auto r = mcp(R"({"id":1,"method":"tools/list"})");
    ASSERT_EQ(r.status, 200);
    std::ifstream in(std::string(CORVILA_SOURCE_DIR) + "/tests/mcp/golden/tools_list.json", std::ios::binary);
    std::string golden((std::istreambuf_iterator<char>(in)), {});
    // The stored file may end in line breaks, which the answer doesn't have. If the file can't be
    // opened, the text stays empty and the comparison below fails.
    while (!golden.empty() && golden.back() == '\n')
        golden.pop_back();
    EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","id":1,"result":)" + golden + "}");
}

TEST_F(McpEndpoint, TokensAreMadeListedAndDeleted) {
    // 47 is the 4 characters of "cvl_" plus the 43 that the pattern below asks for.
    EXPECT_EQ(token.token.size(), 47u);
    EXPECT_TRUE(std::regex_match(token.token, std::regex("cvl_[A-Za-z0-9_-]{43}")));
    EXPECT_EQ(db_text(backend, "SELECT token_hash FROM mcp_tokens WHERE id = '" + token.id + "'"),
              mcp::hash_token(token.token));
    // The search leaves out the "cvl_" prefix, so a copy stored without it would be found too. An
    // underscore in the token is a wildcard for LIKE, which can only widen the search and not hide
    // a match.
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM mcp_tokens WHERE token_hash LIKE '%" + token.token.substr(4) +
                                   "%'"
                                   " OR name LIKE '%" +
                                   token.token.substr(4) + "%'"),
              "0");
    // A fixed digest pins the function to plain SHA-256 in lower-case hex. If it changed, the
    // hashes already stored would no longer match their tokens.
    EXPECT_EQ(mcp::hash_token("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    auto r = api("POST", "/api/mcp/tokens", R"({"name":" \u00a0 "})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"name is required"})");
    const auto second = new_token("  Claude Code\t");
    EXPECT_EQ(db_text(backend, "SELECT name FROM mcp_tokens WHERE id = '" + second.id + "'"), "Claude Code");
    // Tokens made one right after the other could have times too close to rely on. The fixture's
    // token gets day 1 and the second gets day 2, which fixes the order: the list below has the
    // newest first.
    sql("UPDATE mcp_tokens SET created_at = '2026-01-0' || (CASE id WHEN '" + token.id +
        "' THEN '1' ELSE '2' END) || 'T00:00:00Z'");

    r = api("GET", "/api/mcp/connections");
    ASSERT_EQ(r.status, 200);
    auto list = Json::parse(r.body);
    EXPECT_EQ(list["mcp_url"], "http://127.0.0.1:" + std::to_string(backend.port()) + "/mcp");
    EXPECT_EQ(list["bridge_command"], std::filesystem::canonical("/proc/self/exe").string());
    // The size is asserted because the lines below index into the array.
    ASSERT_EQ(list["connections"].size(), 2u);
    // The whole entry is compared, so a further field, such as the token's hash, would fail the
    // test. The last use is null because this token hasn't been sent to /mcp.
    EXPECT_EQ(list["connections"][0].dump(), Json({{"id", second.id},
                                                   {"kind", "personal"},
                                                   {"name", "Claude Code"},
                                                   {"created_at", "2026-01-02T00:00:00Z"},
                                                   {"last_used_at", nullptr}})
                                                 .dump());
    EXPECT_EQ(list["connections"][1]["id"], token.id);

    // Another account's token can't be deleted from here.
    sql("INSERT INTO users (id, username, password_hash, created_at) VALUES ('other', 'bob', 'x', "
        "'2026-01-01T00:00:00Z')");
    sql("INSERT INTO mcp_tokens (id, user_id, kind, name, token_hash, created_at) VALUES ('t-bob', 'other', "
        "'personal', 'b', 'h', 'now')");
    // A token of another account and an id that doesn't exist get the same answer, so the answer
    // doesn't tell whether the id exists. The count below shows that the other account's row is
    // still there.
    for (const std::string id : {"t-bob", "unknown"}) {
        r = api("DELETE", "/api/mcp/connections/" + id);
        EXPECT_EQ(r.status, 404) << id;
        EXPECT_EQ(r.body, R"({"error":"connection not found"})");
    }
    EXPECT_EQ(db_text(backend, "SELECT count(*) FROM mcp_tokens WHERE id = 't-bob'"), "1");

    // Deleting takes effect with the very next request: the same token that worked before is now
    // answered as invalid.
    EXPECT_EQ(api("DELETE", "/api/mcp/connections/" + token.id).body, R"({"deleted":true})");
    r = mcp(R"({"id":1,"method":"ping"})");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.header("www-authenticate"), INVALID);
}

TEST_F(McpEndpoint, TokenRoutesNeedTheSession) {
    // Each request has a JSON body and its content type but no authorization header, so the
    // missing session is the one reason left for the 401.
    for (const auto& [method, target] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/api/mcp/connections"},
                                                          {"POST", "/api/mcp/tokens"},
                                                          {"GET", "/api/mcp/settings"},
                                                          {"PUT", "/api/mcp/settings"},
                                                          {"DELETE", "/api/mcp/connections/" + token.id}})
        EXPECT_EQ(send(method, target, "{}", "content-type: application/json\r\n").status, 401) << method << target;
}

} // namespace
