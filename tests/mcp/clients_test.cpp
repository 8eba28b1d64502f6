// The assistant clients' set-up through the real server, over a temporary home folder:
// what the configuration files hold afterwards, their modes, and which tokens still work.
#include "support/files.hpp"
#include "support/route_harness.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace corvila;
using namespace corvila::test;
namespace stdfs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// The token names are part of the contract with the server: token_ids compares them whole in SQL,
// so they must equal, character for character, the names stored when a client is connected.
const std::string CODE_TOKEN = "Claude Code (set up by Corvila)";
const std::string APP_TOKEN = "Claude app (set up by Corvila)";
// The full challenge for a bearer token that was sent but isn't accepted. Tests compare the whole
// header value, so a token that was deleted can be told from a request refused for another reason.
const std::string INVALID_TOKEN = R"(Bearer realm="Corvila", error="invalid_token")";

// The home folder is set before the back end starts and stays for the test's process.
struct TempHome {
    // The folder member is constructed before this body runs, so its path exists by the time HOME
    // points at it. USERPROFILE is cleared because the server falls back to it when HOME isn't
    // set, and a value inherited from outside could then reach the tests.
    TempHome() {
        ::setenv("HOME", dir.path().c_str(), 1);
        ::unsetenv("USERPROFILE");
    }
    TempDir dir;
};

// lstat reports on the name itself, so a link isn't mistaken for the file it points to. The mask
// drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100600
// becomes 0600. If lstat fails, the expectation records it and the zeroed struct gives 0.
unsigned mode_of(const stdfs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The parser type is ordered_json, so the names come out in the order they have in the file.
// Comparing the result with a vector therefore checks that entries kept their places, not just
// that they exist.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items())
        out.push_back(key);
    return out;
}

// The path helpers rebuild, from the temporary home, the locations the server is expected to pick
// for itself. A test sends its requests through the harness, then looks at the result from
// outside: the file on disk, the rows of mcp_tokens, and a ping to /mcp with the bearer text found
// in the file.
class AssistantClients : public testing::Test {
protected:
    stdfs::path code_file() const { return home.dir / ".claude.json"; }
    // In an empty home none of these three nested folders exists, so connecting this client has to
    // create all of them, while the other client's file lies directly in the home folder.
    stdfs::path app_folder() const { return home.dir / "Library/Application Support/Claude"; }
    stdfs::path app_file() const { return app_folder() / "claude_desktop_config.json"; }
    // The port is known only once the back end runs, so the expected address is built on each
    // call.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(routes.backend().port()) + "/mcp"; }

    // This and disconnect hand back the raw answer, for tests that compare the exact body or
    // expect a refusal; connected is the variant that demands a 200.
    RawResponse connect(const std::string& id) { return routes.call({"POST", "/api/mcp/clients/" + id}); }
    RawResponse disconnect(const std::string& id) { return routes.call({"DELETE", "/api/mcp/clients/" + id}); }
    // The array has a fixed order that the tests index by: 0 is Claude Code, 1 is the Claude app.
    Json statuses() {
        const auto r = routes.call({"GET", "/api/mcp/clients"});
        EXPECT_EQ(r.status, 200) << r.body;
        return Json::parse(r.body);
    }
    // A status other than 200 is recorded with the body as its message, and the test goes on. A
    // body that isn't JSON then makes parse throw, which ends the test as failed.
    Json connected(const std::string& id) {
        const auto r = connect(id);
        EXPECT_EQ(r.status, 200) << r.body;
        return Json::parse(r.body);
    }

    // The name goes into the statement unescaped, so it must hold no single quote. Rows of every
    // account are counted. Tests compare the list of ids before and after a request: an equal list
    // means that no token was added, removed or exchanged for another.
    std::vector<std::string> token_ids(const std::string& name) {
        return routes.column("SELECT id FROM mcp_tokens WHERE name = '" + name + "' ORDER BY created_at");
    }

    // The bearer text written into a file's entry.
    static std::string bearer_in(const stdfs::path& file) {
        // The two clients keep the text in different places: a header for the one that connects by
        // HTTP, an environment variable for the one that starts a command. The entry is const, and
        // const operator[] needs an existing key, so contains has to be asked first. The result
        // still starts with "Bearer ".
        const auto entry = Json::parse(read_text(file))["mcpServers"]["corvila"];
        return entry.contains("headers") ? entry["headers"]["Authorization"] : entry["env"]["CORVILA_AUTH"];
    }

    // The status and challenge a ping on /mcp gets with `authorization`.
    std::pair<int, std::string> ping(const std::string& authorization) {
        // Status and challenge come back as a pair so that one comparison covers both. A header
        // that isn't there becomes an empty string, which keeps the type simple for the callers.
        const auto r =
            routes.call_with_headers({"POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})"},
                                     "content-type: application/json\r\nauthorization: " + authorization + "\r\n", "");
        return {r.status, r.header("www-authenticate").value_or("")};
    }

    // The order of these two members matters. They are constructed from top to bottom, so the back
    // end can't start with the real HOME, and destroyed from bottom to top, so it is gone before
    // the temporary folder's object is.
    TempHome home;
    RouteHarness routes;
};

TEST_F(AssistantClients, WritesEachClientsEntryInItsExactForm) {
    // The back end runs inside the test's process, so the command it writes for the Claude app is
    // the path of the test binary.
    const std::string exe = stdfs::read_symlink("/proc/self/exe").string();
    // Whole bodies are compared, which fixes the order of the keys too. The backup is null because
    // there was no earlier file to keep.
    EXPECT_EQ(connect("claude_code").body, R"({"config_path":)" + json_text(code_file()) + R"(,"backup_path":null})");
    EXPECT_EQ(connect("claude_app").body, R"({"config_path":)" + json_text(app_file()) + R"(,"backup_path":null})");

    // "Bearer " is 7 characters long, so this leaves the bare token.
    const std::string code_token = bearer_in(code_file()).substr(7), app_token = bearer_in(app_file()).substr(7);
    // The file is compared as text and not as parsed JSON, because the indent of two spaces, the
    // order of the keys and the final line break belong to the expected form. The token is taken
    // from the same file, so this proves its surroundings; the pings below prove the token.
    EXPECT_EQ(read_text(code_file()), "{\n"
                                      "  \"mcpServers\": {\n"
                                      "    \"corvila\": {\n"
                                      "      \"type\": \"http\",\n"
                                      "      \"url\": \"" +
                                          url() +
                                          "\",\n"
                                          "      \"headers\": {\n"
                                          "        \"Authorization\": \"Bearer " +
                                          code_token +
                                          "\"\n"
                                          "      }\n"
                                          "    }\n"
                                          "  }\n"
                                          "}\n");
    // This client gets a command to start in place of an address. The address is the second
    // argument, after "mcp-bridge", and the bearer text goes into the environment, not among the
    // arguments. json_text supplies the quotes and escapes for the executable's path.
    EXPECT_EQ(read_text(app_file()), "{\n"
                                     "  \"mcpServers\": {\n"
                                     "    \"corvila\": {\n"
                                     "      \"command\": " +
                                         json_text(exe) +
                                         ",\n"
                                         "      \"args\": [\n"
                                         "        \"mcp-bridge\",\n"
                                         "        \"" +
                                         url() +
                                         "\"\n"
                                         "      ],\n"
                                         "      \"env\": {\n"
                                         "        \"CORVILA_AUTH\": \"Bearer " +
                                         app_token +
                                         "\"\n"
                                         "      }\n"
                                         "    }\n"
                                         "  }\n"
                                         "}\n");
    // The tokens are the ones stored for each client, and they work.
    EXPECT_EQ(token_ids(CODE_TOKEN).size(), 1u);
    EXPECT_EQ(token_ids(APP_TOKEN).size(), 1u);
    EXPECT_EQ(ping("Bearer " + code_token).first, 200);
    EXPECT_EQ(ping("Bearer " + app_token).first, 200);

    // The status shows the entry without any token, and the texts of each client.
    const auto list = routes.call({"GET", "/api/mcp/clients"});
    EXPECT_EQ(list.body.find(code_token), std::string::npos);
    EXPECT_EQ(list.body.find(app_token), std::string::npos);
    // The preview has a fixed placeholder where the token would be, so a status request has no
    // token to show. Both clients are detected here because connecting has just created the file
    // or folder that detection looks for. The comparison with dump() is on text, so the order of
    // the keys and the compact form count.
    const Json expected = Json::array({
        {{"id", "claude_code"},
         {"name", "Claude Code"},
         {"config_path", code_file().string()},
         {"detected", true},
         {"configured", true},
         {"outdated", false},
         {"error", nullptr},
         {"preview", "{\n  \"corvila\": {\n    \"type\": \"http\",\n    \"url\": \"" + url() +
                         "\",\n    \"headers\": {\n      \"Authorization\": \"Bearer cvl_… (created when you "
                         "save)\"\n    }\n  }\n}"},
         {"after_saving", "New Claude Code sessions have Corvila (in a running one, reconnect it from /mcp)."}},
        {{"id", "claude_app"},
         {"name", "Claude app"},
         {"config_path", app_file().string()},
         {"detected", true},
         {"configured", true},
         {"outdated", false},
         {"error", nullptr},
         {"preview", "{\n  \"corvila\": {\n    \"command\": " + json_text(exe) +
                         ",\n    \"args\": [\n      \"mcp-bridge\",\n      \"" + url() +
                         "\"\n    ],\n    \"env\": {\n      \"CORVILA_AUTH\": \"Bearer cvl_… (created when you "
                         "save)\"\n    }\n  }\n}"},
         {"after_saving", "Quit and reopen the Claude app to load Corvila."}},
    });
    EXPECT_EQ(list.body, expected.dump());
}

TEST_F(AssistantClients, ReadsTheFileBeforeAnythingChanges) {
    const std::string path = code_file().string();
    // The same sentence appears in two places: in the error field of the status, which itself
    // answers 200, and as the body of the 400 from connecting or disconnecting.
    const std::string not_json = path + " isn't valid JSON - fix or remove it first, Corvila won't overwrite it";
    struct Case {
        std::optional<std::string> content; // none: no file
        std::string status_error;           // "" for null
        int status;                         // of connect and disconnect alike
        std::string error;                  // the answer's, when not 200
        std::vector<std::string> top, servers;
    };
    // Valid JSON isn't enough: an array, null, a number or a string at the top is refused like
    // broken text, since there is no object to add to. Blank text counts as an empty object. Bytes
    // that aren't UTF-8 give a 500, and a prefix in the status. An "mcpServers" that is no object
    // is replaced where it stands, so {"mcpServers":"x","a":1} keeps the order mcpServers, a. In
    // the last case the entry is replaced between "o" and "p", and even the array at "p" stays.
    const std::vector<Case> cases = {
        {std::nullopt, "", 200, "", {"mcpServers"}, {"corvila"}},
        {"  \n\t", "", 200, "", {"mcpServers"}, {"corvila"}},
        {"[]", not_json, 400, not_json, {}, {}},
        {"null", not_json, 400, not_json, {}, {}},
        {"5", not_json, 400, not_json, {}, {}},
        {R"("x")", not_json, 400, not_json, {}, {}},
        {"{} x", not_json, 400, not_json, {}, {}},
        {"{", not_json, 400, not_json, {}, {}},
        {"{\"a\": \"\xff\"}", "server error: " + path + " isn't valid UTF-8", 500, path + " isn't valid UTF-8", {}, {}},
        {R"({"mcpServers":"x","a":1})", "", 200, "", {"mcpServers", "a"}, {"corvila"}},
        {R"({"a":1,"mcpServers":{"o":{},"corvila":{},"p":[]},"z":{"k":"é"}})",
         "",
         200,
         "",
         {"a", "mcpServers", "z"},
         {"o", "corvila", "p"}},
    };
    // All cases share one back end and one account. Each successful connect replaces the token of
    // the one before, which is why the count at the end of the loop is 1 every time and doesn't
    // grow.
    for (const auto& c : cases) {
        const std::string what = c.content.value_or("(no file)");
        // The next case must not see what the last one left. The backup has to go as well, because
        // a refused case checks that none was made. Removing a file that isn't there is no error.
        stdfs::remove(code_file());
        stdfs::remove(code_file().string() + ".corvila-backup");
        if (c.content) write_text(code_file(), *c.content);

        // The element is copied out, as the array it comes from is a temporary that is gone after
        // this statement.
        const auto status = statuses()[0];
        EXPECT_EQ(status["error"], c.status_error.empty() ? Json(nullptr) : Json(c.status_error)) << what;
        // A search of the raw text is enough to work out the expected value: of these contents
        // just the last one holds the word, and there it is the key of an entry. A file that can't
        // be read counts as not configured.
        EXPECT_EQ(status["configured"], c.content && c.content->find("corvila") != std::string::npos) << what;
        EXPECT_FALSE(status["outdated"]) << what;

        if (c.status != 200) {
            // Nothing changes, on disconnect too.
            const auto tokens = token_ids(CODE_TOKEN);
            // The first two cases succeed, so a token already exists when the first refusal runs.
            // The lists compared below are therefore not empty, and a server that deleted or
            // replaced the token before it read the file would be noticed.
            for (const auto& method : {"POST", "DELETE"}) {
                const auto r = routes.call({method, "/api/mcp/clients/claude_code"});
                EXPECT_EQ(r.status, c.status) << what;
                EXPECT_EQ(r.body, Json({{"error", c.error}}).dump()) << what;
                EXPECT_EQ(read_text(code_file()), *c.content) << what;
                EXPECT_FALSE(stdfs::exists(code_file().string() + ".corvila-backup")) << what;
                EXPECT_EQ(token_ids(CODE_TOKEN), tokens) << what;
            }
            continue;
        }
        const auto r = connect("claude_code");
        EXPECT_EQ(r.status, 200) << what << ": " << r.body;
        const auto written = Json::parse(read_text(code_file()));
        EXPECT_EQ(keys(written), c.top) << what;
        EXPECT_EQ(keys(written["mcpServers"]), c.servers) << what;
        if (written.contains("z")) {
            EXPECT_EQ(written["z"], Json({{"k", "é"}}));
            EXPECT_NE(read_text(code_file()).find("\"é\""), std::string::npos) << "non-ASCII is written as it is";
        }
        EXPECT_EQ(token_ids(CODE_TOKEN).size(), 1u) << what;
    }
}

TEST_F(AssistantClients, CapsTheModesOfTheFileAndItsBackup) {
    ::umask(0); // what the process's umask would allow must never show
    struct Case {
        std::optional<unsigned> old_mode;
        unsigned mode;
    };
    // The expected mode is the old one with everything outside 0600 taken away: 0644 and 0640
    // become 0600, and 0400 stays 0400, so a read-only file isn't given write permission. A new
    // file gets 0600.
    const Case cases[] = {{std::nullopt, 0600}, {0644, 0600}, {0640, 0600}, {0400, 0400}};
    for (const auto& c : cases) {
        // to_string writes decimal, so 0644 appears as 420 in a failure message.
        const std::string what = c.old_mode ? std::to_string(*c.old_mode) : "none";
        // This clears the file, its backup and the folders together. The case without an old file
        // depends on it, since it checks the modes of folders the server has to create.
        stdfs::remove_all(home.dir / "Library");
        if (c.old_mode) {
            stdfs::create_directories(app_folder());
            write_text(app_file(), R"({"old":true})");
            // The mode is set after the text is written, so it doesn't depend on how write_text
            // creates the file, and a mode of 0400 can't get in the way of writing it.
            stdfs::permissions(app_file(), static_cast<stdfs::perms>(*c.old_mode));
        }
        // Twice: the second backup replaces the first, whatever mode that one got.
        for (int round = 0; round < 2; ++round) {
            // The condition groups as (old_mode || round) ? text : "". Only the first round
            // without an old file has nothing to read. The text must be taken before connecting,
            // because that is what the backup should hold afterwards.
            const std::string before = c.old_mode || round ? read_text(app_file()) : "";
            const auto answer = connected("claude_app");
            EXPECT_EQ(mode_of(app_file()), c.mode) << what;
            // With nothing to back up, the first round checks the new folders instead. Under a
            // umask of 0 a plain mkdir would leave them open to everyone, so 0700 has to come from
            // the server itself.
            if (!c.old_mode && round == 0) {
                EXPECT_TRUE(answer["backup_path"].is_null());
                for (const auto& folder :
                     {home.dir / "Library", home.dir / "Library/Application Support", app_folder()})
                    EXPECT_EQ(mode_of(folder), 0700u) << folder;
                continue;
            }
            const std::string backup = app_file().string() + ".corvila-backup";
            EXPECT_EQ(answer["backup_path"], backup) << what;
            EXPECT_EQ(read_text(backup), before) << what;
            EXPECT_EQ(mode_of(backup), c.mode) << what;
        }
        EXPECT_FALSE(stdfs::exists(app_file().string() + ".corvila-tmp")) << what;
    }
}

TEST_F(AssistantClients, NeverWritesThroughLinksPlantedBesideTheFile) {
    write_text(code_file(), R"({"theme":"dark"})");
    const auto victim = home.dir / "victim";
    write_text(victim, "untouched");
    stdfs::create_symlink(victim, code_file().string() + ".corvila-tmp");
    stdfs::create_symlink(victim, code_file().string() + ".corvila-backup");

    // The links must not make the request fail either: the server is expected to replace them and
    // finish, and connected demands a 200.
    connected("claude_code");
    EXPECT_EQ(read_text(victim), "untouched");
    // is_symlink looks at the name without following it. Reading the backup's text alone wouldn't
    // show whether a link was still in between.
    EXPECT_FALSE(stdfs::is_symlink(code_file().string() + ".corvila-backup"));
    EXPECT_EQ(read_text(code_file().string() + ".corvila-backup"), R"({"theme":"dark"})");
    // exists on a path follows links, while symlink_status describes the name itself. A link left
    // behind at the temporary name would therefore count as existing here, even if its target were
    // gone.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(code_file().string() + ".corvila-tmp")));
    EXPECT_EQ(keys(Json::parse(read_text(code_file()))), (std::vector<std::string>{"theme", "mcpServers"}));
}

TEST_F(AssistantClients, ConnectingAgainReplacesTheTokenInPlace) {
    write_text(code_file(), R"({"mcpServers":{"a":{},"corvila":{"old":1},"z":{}}})");
    // Tokens of another name, and of another account with the same name, are no business of this.
    const auto other = routes.add_account("other");
    routes.call({"POST", "/api/mcp/tokens", R"({"name":"mine"})"});
    routes.call({"POST", "/api/mcp/tokens", Json{{"name", CODE_TOKEN}}.dump()}, other.token);

    connected("claude_code");
    // The bearer text has to be saved now, because the second connect overwrites the only copy the
    // test can read.
    const std::string first = bearer_in(code_file());
    connected("claude_code");
    const std::string second = bearer_in(code_file());

    EXPECT_EQ(keys(Json::parse(read_text(code_file()))["mcpServers"]), (std::vector<std::string>{"a", "corvila", "z"}));
    EXPECT_EQ(ping(first), (std::pair<int, std::string>{401, INVALID_TOKEN}));
    EXPECT_EQ(ping(second).first, 200);
    // The query is limited to this account, unlike token_ids, which would also count the other
    // account's row of the same name. One row of CODE_TOKEN after two connects shows that the
    // second replaced the first.
    EXPECT_EQ(routes.column("SELECT name FROM mcp_tokens WHERE user_id = '" + routes.account().id + "' ORDER BY name"),
              (std::vector<std::string>{CODE_TOKEN, "mine"}));
    EXPECT_EQ(routes.column("SELECT name FROM mcp_tokens WHERE user_id = '" + other.id + "'"),
              (std::vector<std::string>{CODE_TOKEN}));
}

TEST_F(AssistantClients, AFailureLeavesTheFileAndTheTokensAsTheyWere) {
    // break_it runs after a successful connect and puts an obstacle in the way; error is the whole
    // body both methods must then answer with.
    struct Case {
        std::string what;
        std::string id;
        stdfs::path file;
        std::function<void()> break_it;
        std::string error;
    };
    // The raw strings need the J delimiter, because the text itself contains )" and would end a
    // plain one. The last case leaves a plain file in place of the Library folder and nothing puts
    // it back, so a later case for the Claude app couldn't connect.
    const std::vector<Case> cases = {
        {"a folder at the temporary name", "claude_code", code_file(),
         [&] { stdfs::create_directory(code_file().string() + ".corvila-tmp"); },
         R"J({"error":"Is a directory (os error 21)"})J"},
        {"a folder at the backup name", "claude_code", code_file(),
         [&] {
             // The connect before this step leaves a backup file when the configuration file
             // already existed, and a folder can't be created over a file.
             stdfs::remove(code_file().string() + ".corvila-backup");
             stdfs::create_directory(code_file().string() + ".corvila-backup");
         },
         R"J({"error":"Is a directory (os error 21)"})J"},
        {"a file where a folder of the path should be", "claude_app", app_file(),
         [&] {
             stdfs::rename(home.dir / "Library", home.dir / "Library.away");
             write_text(home.dir / "Library", "");
         },
         R"J({"error":"Not a directory (os error 20)"})J"},
    };
    for (const auto& c : cases) {
        // Each case starts from a working connection. There has to be a token that could be lost,
        // and an entry, since disconnecting without one wouldn't write anything and so wouldn't
        // meet the obstacle.
        connected(c.id);
        const std::string bearer = bearer_in(c.file);
        const std::string name = c.id == "claude_code" ? CODE_TOKEN : APP_TOKEN;
        const auto tokens = token_ids(name);
        c.break_it();
        // When a plain file stands where a folder of the path should be, exists answers false and
        // doesn't throw. The last case then compares an empty string with an empty string.
        const std::string before = stdfs::exists(c.file) ? read_text(c.file) : "";

        // Neither direction may touch the tokens when the write fails: connecting must not leave a
        // new one or drop the old one, and disconnecting must not delete it. The equal ids and the
        // ping with the earlier bearer text check both.
        for (const auto& method : {"POST", "DELETE"}) {
            const auto r = routes.call({method, "/api/mcp/clients/" + c.id});
            EXPECT_EQ(r.status, 500) << c.what;
            EXPECT_EQ(r.body, c.error) << c.what;
            EXPECT_EQ(stdfs::exists(c.file) ? read_text(c.file) : "", before) << c.what;
            EXPECT_EQ(token_ids(name), tokens) << c.what;
            EXPECT_EQ(ping(bearer).first, 200) << c.what;
        }
        // Our temporary file never stays behind.
        EXPECT_FALSE(stdfs::is_regular_file(code_file().string() + ".corvila-tmp")) << c.what;
        // remove_all also takes the folders that a case made at these names, so the next connect
        // finds both free.
        stdfs::remove_all(code_file().string() + ".corvila-tmp");
        stdfs::remove_all(code_file().string() + ".corvila-backup");
    }
}

TEST_F(AssistantClients, DisconnectingWritesOnlyWhenThereIsAnEntry) {
    // No file, no entry: nothing is made, and the client's tokens still go.
    write_text(code_file(), R"({"a":1})");
    // The tokens are made through the token route under the clients' names, without connecting.
    // Disconnecting finds them by name, so it removes them even though no file mentions them.
    for (const auto& name : {CODE_TOKEN, APP_TOKEN})
        routes.call({"POST", "/api/mcp/tokens", Json{{"name", name}}.dump()});
    EXPECT_EQ(disconnect("claude_app").body, R"({"config_path":)" + json_text(app_file()) + R"(,"backup_path":null})");
    // Disconnecting must not create the folders on the way to a file it has no reason to write.
    EXPECT_FALSE(stdfs::exists(home.dir / "Library"));
    EXPECT_EQ(disconnect("claude_code").body,
              R"({"config_path":)" + json_text(code_file()) + R"(,"backup_path":null})");
    // The text is still in its compact form. Writing it again, even with the same content, would
    // have indented it and added a line break.
    EXPECT_EQ(read_text(code_file()), R"({"a":1})");
    EXPECT_FALSE(stdfs::exists(code_file().string() + ".corvila-backup"));
    EXPECT_TRUE(token_ids(CODE_TOKEN).empty());
    EXPECT_TRUE(token_ids(APP_TOKEN).empty());

    // The only server removed leaves an empty "mcpServers", and its token stops working.
    stdfs::remove(code_file());
    connected("claude_code");
    // Both values are read before disconnecting: the text is what the backup must hold, and the
    // bearer is no longer in the file afterwards.
    const std::string connected_text = read_text(code_file()), bearer = bearer_in(code_file());
    EXPECT_EQ(disconnect("claude_code").body, R"({"config_path":)" + json_text(code_file()) + R"(,"backup_path":)" +
                                                  json_text(code_file().string() + ".corvila-backup") + "}");
    EXPECT_EQ(read_text(code_file()), "{\n  \"mcpServers\": {}\n}\n");
    EXPECT_EQ(read_text(code_file().string() + ".corvila-backup"), connected_text);
    EXPECT_EQ(ping(bearer), (std::pair<int, std::string>{401, INVALID_TOKEN}));
    EXPECT_EQ(statuses()[0]["configured"], false);
}

TEST_F(AssistantClients, DetectsEachClientByItsOwnSigns) {
    struct Case {
        std::string what;
        std::function<void()> arrange;
        bool code, app;
    };
    // The signs differ in what they accept. ".claude" and the app's folder count only as folders,
    // so a plain file of that name is no sign. ".claude.json" counts whatever it is, even when it
    // is empty or a link to a folder.
    const std::vector<Case> cases = {
        {"nothing", [] {}, false, false},
        {"a plain file named .claude", [&] { write_text(home.dir / ".claude", ""); }, false, false},
        {"a .claude folder", [&] { stdfs::create_directory(home.dir / ".claude"); }, true, false},
        {"a .claude.json", [&] { write_text(code_file(), ""); }, true, false},
        {"a link at .claude.json to a folder",
         [&] {
             stdfs::create_directory(home.dir / "elsewhere");
             stdfs::create_directory_symlink(home.dir / "elsewhere", code_file());
         },
         true, false},
        {"the Claude app's folder", [&] { stdfs::create_directories(app_folder()); }, false, true},
        {"a plain file as the Claude app's folder",
         [&] {
             stdfs::create_directories(app_folder().parent_path());
             write_text(app_folder(), "");
         },
         false, false},
    };
    for (const auto& c : cases) {
        // remove_all on a link removes the link and leaves its target, so "elsewhere" is listed on
        // its own.
        for (const auto& p : {home.dir / ".claude", code_file(), home.dir / "elsewhere", home.dir / "Library"})
            stdfs::remove_all(p);
        c.arrange();
        // statuses demands a 200, so a configuration file that can't be read, such as the link to
        // a folder, must not make the whole list fail.
        const auto list = statuses();
        EXPECT_EQ(list[0]["detected"], c.code) << c.what;
        EXPECT_EQ(list[1]["detected"], c.app) << c.what;
    }
}

TEST_F(AssistantClients, TheClaudeAppIsOutdatedWhenItsEntryRunsAnotherExecutable) {
    connected("claude_app");
    connected("claude_code");
    // Both files are kept as they were written, and each case changes a fresh copy, so no change
    // carries over into the next case.
    const auto app = Json::parse(read_text(app_file()));
    const auto code = Json::parse(read_text(code_file()));
    struct Case {
        std::string what;
        std::function<void(Json&)> change;
        bool outdated;
    };
    // The function gets a reference to the entry and can replace it whole, as the last case does.
    // Each change is applied to both clients; erasing "command" from the Claude Code entry, which
    // has none, does nothing.
    const std::vector<Case> cases = {
        {"as written", [](Json&) {}, false},
        {"another command", [](Json& e) { e["command"] = "/elsewhere/corvila"; }, true},
        {"no command", [](Json& e) { e.erase("command"); }, true},
        {"a command that is no string", [](Json& e) { e["command"] = 1; }, true},
        {"an entry that is no object", [](Json& e) { e = "x"; }, true},
    };
    for (const auto& c : cases) {
        auto changed_app = app, changed_code = code;
        c.change(changed_app["mcpServers"]["corvila"]);
        c.change(changed_code["mcpServers"]["corvila"]);
        write_text(app_file(), changed_app.dump());
        write_text(code_file(), changed_code.dump());
        const auto list = statuses();
        EXPECT_EQ(list[1]["outdated"], c.outdated) << c.what;
        // The key alone makes a client configured, whatever its value, so even the string "x"
        // counts. Claude Code is not outdated in any case, as its entry names an address and no
        // executable that could differ.
        EXPECT_EQ(list[1]["configured"], true) << c.what;
        EXPECT_EQ(list[0]["outdated"], false) << c.what;
    }
}

TEST_F(AssistantClients, RefusesUnknownClientsSessionsAndAMissingHome) {
    // The id is decoded before it is looked up, so the second answer shows a space in place of
    // %20. It is also refused: the display name of a client doesn't work as its id.
    routes.expect_cases({
        {{"POST", "/api/mcp/clients/nope"}, {404, R"({"error":"unknown client: nope"})"}},
        {{"DELETE", "/api/mcp/clients/Claude%20Code"}, {404, R"({"error":"unknown client: Claude Code"})"}},
    });
    // The empty second argument to call sends the request without a valid session. Checking the
    // file after each one shows that the refusal comes before anything is written.
    for (const Call& call : std::vector<Call>{{"GET", "/api/mcp/clients"},
                                              {"POST", "/api/mcp/clients/claude_code"},
                                              {"DELETE", "/api/mcp/clients/claude_code"}}) {
        EXPECT_EQ(routes.call(call, "").status, 401) << call.method;
        EXPECT_FALSE(stdfs::exists(code_file())) << call.method;
    }

    // The variables change while the back end is running, and the next request already uses the
    // new folder, so the home folder has to be looked up for each request and not kept from the
    // start.
    TempDir profile;
    ::unsetenv("HOME");
    ::setenv("USERPROFILE", profile.path().c_str(), 1);
    EXPECT_EQ(statuses()[0]["config_path"], (profile / ".claude.json").string());
    connected("claude_code");
    EXPECT_TRUE(stdfs::exists(profile / ".claude.json"));

    ::unsetenv("USERPROFILE");
    const std::string no_home = R"({"error":"couldn't find the home folder"})";
    routes.expect_cases({
        {{"GET", "/api/mcp/clients"}, {500, no_home}},
        {{"POST", "/api/mcp/clients/claude_code"}, {500, no_home}},
        {{"DELETE", "/api/mcp/clients/claude_app"}, {500, no_home}},
    });
    // The one token is from the connect under USERPROFILE. The POST that failed for want of a home
    // folder must not have created a second one.
    EXPECT_EQ(token_ids(CODE_TOKEN).size(), 1u);
}

} // namespace
