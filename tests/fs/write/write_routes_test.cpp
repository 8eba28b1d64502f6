// POST /api/fs/write and POST /api/fs/mkdir through the whole back end.
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace corvila;
using namespace corvila::test;
namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Shares one back end between the tests of the suite, which spares a start for each, while every
// test gets a fresh temporary folder. Tests therefore stay apart by working under their own dir.
// The helpers are static because they need the back end and nothing from the single test.
class WriteRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { backend = new BackendFixture(); }
    static void TearDownTestSuite() {
        delete backend;
        backend = nullptr;
    }

    // Extra headers must each end in CRLF, as they are joined to the authorization line as they
    // stand. A failed exchange is recorded here, and the default response lets the test go on
    // without reading an empty optional.
    static RawResponse post(const std::string& target, const std::string& headers, const std::string& body) {
        const auto port = backend->port();
        auto r =
            raw_request(port, request_text("POST", target, port,
                                           "authorization: Bearer " + backend->guest_token() + "\r\n" + headers, body));
        EXPECT_TRUE(r);
        return r.value_or(RawResponse{});
    }
    // The path goes into the query string without percent-encoding, so it must hold no character
    // with a meaning there, such as & or a space. extra_query brings its own leading &.
    static RawResponse write(const std::string& path, const std::string& body, const std::string& extra_query = {}) {
        return post("/api/fs/write?path=" + path + extra_query, "", body);
    }
    static RawResponse mkdir(const Json& body) {
        return post("/api/fs/mkdir", "content-type: application/json\r\n", body.dump());
    }

    static BackendFixture* backend;
    TempDir dir;
};

BackendFixture* WriteRoutes::backend = nullptr;

} // namespace

TEST_F(WriteRoutes, AnswersTheConflictListOrTheWrittenEntry) {
    const std::string path = (dir / "x.txt").string();
    auto created = write(path, "hello");
    ASSERT_EQ(created.status, 200) << created.body;
    const auto entry = Json::parse(created.body);
    EXPECT_EQ(entry["name"], "x.txt");
    EXPECT_EQ(entry["path"], path);
    EXPECT_EQ(entry["is_dir"], false);
    EXPECT_EQ(entry["size"], 5);

    // Without overwrite an existing name is answered with a list, in the same form the transfer
    // routes use, and the old content must survive.
    auto conflict = write(path, "other");
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.body, R"({"conflicts":["x.txt"]})");
    EXPECT_EQ(read_text(path), "hello");

    auto replaced = write(path, "replaced!", "&overwrite=true");
    EXPECT_EQ(replaced.status, 200);
    EXPECT_EQ(Json::parse(replaced.body)["size"], 9);
    EXPECT_EQ(read_text(path), "replaced!");

    // The parent folder is not created on the way, so the system's "not found" comes through as
    // 404. Writing onto a folder, below, has no such mapping and ends as 500 even with overwrite.
    auto missing = write((dir / "nope" / "x").string(), "x");
    EXPECT_EQ(missing.status, 404);
    // The J delimiter is needed because the text itself contains a parenthesis followed by a
    // quote, which would end a plain raw string too early.
    EXPECT_EQ(missing.body, R"J({"error":"No such file or directory (os error 2)"})J");
    auto folder = write(dir.path().string(), "x", "&overwrite=true");
    EXPECT_EQ(folder.status, 500);
    EXPECT_EQ(folder.body, R"J({"error":"Is a directory (os error 21)"})J");
}

TEST_F(WriteRoutes, RefusesBadQueriesAndBodiesOverTheLimit) {
    // The flag takes the words true and false, not 1. These query errors are plain text, unlike
    // the JSON errors of the handler.
    auto flag = write((dir / "y").string(), "x", "&overwrite=1");
    EXPECT_EQ(flag.status, 400);
    EXPECT_EQ(flag.body, "Failed to deserialize query string: provided string was not `true` or `false`");
    EXPECT_EQ(post("/api/fs/write", "", "x").body, "Failed to deserialize query string: missing field `path`");

    // One byte over 209,715,200, announced and never sent.
    const auto port = backend->port();
    // Written by hand, since post would send a real body. The limit is 200 * 1,048,576 bytes, and
    // the announced length alone must bring the refusal: with expect: 100-continue the client
    // waits for leave to send, so a server that wanted the body first would get nothing.
    auto big = raw_request(port, "POST /api/fs/write?path=" + (dir / "big").string() + " HTTP/1.1\r\nhost: 127.0.0.1:" +
                                     std::to_string(port) + "\r\nauthorization: Bearer " + backend->guest_token() +
                                     "\r\nexpect: 100-continue\r\ncontent-length: 209715201\r\n\r\n");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    EXPECT_EQ(big->body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_FALSE(stdfs::exists(dir / "big"));
}

TEST_F(WriteRoutes, MakesFoldersWithCheckedNames) {
    struct Case {
        std::string name;
        int status;
        std::string answer; // the folder's name, or the error
    };
    // The rows share one folder and their order counts: "  Photos  " is trimmed and creates
    // Photos, which the last row then finds taken. Names that merely begin with dots are fine;
    // exactly "." and ".." are not.
    const Case cases[] = {
        {"", 400, "name is required"},     {"  ", 400, "name is required"},
        {"/", 400, "invalid folder name"}, {"\\", 400, "invalid folder name"},
        {".", 400, "invalid folder name"}, {"..", 400, "invalid folder name"},
        {".hidden", 200, ".hidden"},       {"..x", 200, "..x"},
        {"  Photos  ", 200, "Photos"},     {"Photos", 409, "a file or folder with that name already exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = mkdir({{"parent", dir.path().string()}, {"name", c.name}});
        // Stops at the first wrong status, because what is read from the body below depends on it.
        ASSERT_EQ(r.status, c.status) << r.body;
        const auto body = Json::parse(r.body);
        if (c.status == 200) {
            EXPECT_EQ(body["name"], c.answer);
            EXPECT_EQ(body["path"], (dir / c.answer).string());
            EXPECT_EQ(body["is_dir"], true);
            EXPECT_TRUE(stdfs::is_directory(dir / c.answer));
        } else {
            EXPECT_EQ(body, Json({{"error", c.answer}}));
        }
    }
    auto missing = mkdir({{"parent", (dir / "nope").string()}, {"name", "x"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"J({"error":"No such file or directory (os error 2)"})J");

    // Goes through post directly, as the mkdir helper would add the content type.
    auto untyped = post("/api/fs/mkdir", "", Json({{"parent", dir.path().string()}, {"name", "t"}}).dump());
    EXPECT_EQ(untyped.status, 415);
    EXPECT_EQ(untyped.body, "Expected request with `Content-Type: application/json`");
    // A body without the name field is 422, while a name that is present but blank was 400 above:
    // the first fails to match the expected shape, the second fails the name check.
    EXPECT_EQ(mkdir({{"parent", dir.path().string()}}).status, 422);
    EXPECT_FALSE(stdfs::exists(dir / "t"));
}
