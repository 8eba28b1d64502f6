// POST /api/fs/rename through the whole back end.
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

#include "support/files.hpp"
#include <SQLiteCpp/Database.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace corvila;
using namespace corvila::test;
namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// One back end serves the whole suite, while `dir` is new for each test. Rows put into the
// database outlive the test that wrote them, so the inserted ids differ between tests ('t1' to
// 't3', then 'r1').
class RenameRoute : public testing::Test {
protected:
    static void SetUpTestSuite() { backend = new BackendFixture(); }
    static void TearDownTestSuite() {
        delete backend;
        backend = nullptr;
    }

    // The headers are replaceable and the sign-in can be dropped, so a refusal can be provoked by
    // one missing part. A request that gets no response gives a default RawResponse, which the
    // caller's checks then compare.
    RawResponse post(const std::string& body, const std::string& headers = "content-type: application/json\r\n",
                     bool signed_in = true) {
        std::string extra = headers;
        if (signed_in) extra += "authorization: Bearer " + backend->guest_token() + "\r\n";
        return raw_request(backend->port(), request_text("POST", "/api/fs/rename", backend->port(), extra, body))
            .value_or(RawResponse{});
    }
    // By default the body carries "on_conflict":null. Leaving the key out altogether is a
    // different request, which needs post().
    RawResponse rename(const std::string& name, const std::string& new_name, const Json& on_conflict = nullptr) {
        return post(Json{{"path", at(name)}, {"new_name", new_name}, {"on_conflict", on_conflict}}.dump());
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }

    // Runs `sql` on the back end's database; the first column of the rows it gives.
    std::vector<std::string> sql(const std::string& text) {
        // This is a second connection next to the running back end's own, so it waits up to 5000
        // ms for a lock before it fails.
        SQLite::Database db((backend->data_dir() / "data.db").string(), SQLite::OPEN_READWRITE, 5000);
        SQLite::Statement query(db, text);
        std::vector<std::string> out;
        // Stepping is what executes the statement, so an INSERT or CREATE TRIGGER takes effect
        // here too and simply yields an empty result.
        while (query.executeStep())
            if (query.getColumnCount() > 0) out.push_back(query.getColumn(0).getString());
        return out;
    }

    static BackendFixture* backend;
    TempDir dir;
};

BackendFixture* RenameRoute::backend = nullptr;

} // namespace

TEST_F(RenameRoute, AnswersTheNewEntry) {
    write_text(dir / "a.txt", "hello");
    // The blanks around the name are trimmed before use: " b.txt\t" becomes "b.txt".
    const auto r = rename("a.txt", " b.txt\t");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    const auto entry = Json::parse(r.body);
    EXPECT_EQ(entry.at("name"), "b.txt");
    EXPECT_EQ(entry.at("path"), at("b.txt"));
    EXPECT_EQ(entry.at("is_dir"), false);
    EXPECT_EQ(entry.at("size"), 5);
    // ordered_json keeps the order of the text, so this list shows the order in which the members
    // were written.
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "is_dir", "size", "created_at", "modified_at"}));
}

TEST_F(RenameRoute, ATakenNameAnswers409WithASuggestionUnlessAutoRenameIsAsked) {
    write_text(dir / "a.txt", "mine");
    write_text(dir / "b.txt", "");
    write_text(dir / "b (2).txt", "");
    // Only the exact text "auto_rename" asks for another name; null, an unknown word and the
    // upper-case spelling all end in the conflict. With "b.txt" and "b (2).txt" taken, the
    // suggestion is "b (3).txt". A conflict leaves a.txt in place, so the loop can ask again.
    for (const Json& on_conflict : {Json(nullptr), Json("rename"), Json("AUTO_RENAME")}) {
        const auto r = rename("a.txt", "  b.txt ", on_conflict);
        EXPECT_EQ(r.status, 409) << on_conflict;
        EXPECT_EQ(r.body, R"({"conflicts":["b.txt"],"suggested_name":"b (3).txt"})");
    }
    EXPECT_EQ(post(Json{{"path", at("a.txt")}, {"new_name", "b.txt"}}.dump()).status, 409);

    const auto r = rename("a.txt", "b.txt", "auto_rename");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Json::parse(r.body).at("path"), at("b (3).txt"));
    EXPECT_TRUE(stdfs::exists(dir / "b (3).txt"));
}

TEST_F(RenameRoute, TheMetadataOfTheTreeFollows) {
    stdfs::create_directories(dir / "a_b/sub");
    // In an SQL LIKE pattern "_" stands for any one character, so an unescaped "a_b" would match
    // "aXb" too and move the row 't3' by mistake.
    stdfs::create_directories(dir / "aXb");
    const std::string base = dir.path().string();
    sql("INSERT INTO file_tags (id, path, tag, created_at) VALUES "
        "('t1', '" +
        base + "/a_b', 'x', 't'), ('t2', '" + base +
        "/a_b/sub', 'x', 't'), "
        "('t3', '" +
        base + "/aXb', 'x', 't')");
    ASSERT_EQ(rename("a_b", "moved").status, 200);
    EXPECT_EQ(sql("SELECT path FROM file_tags WHERE id IN ('t1', 't2', 't3') ORDER BY id"),
              (std::vector<std::string>{base + "/moved", base + "/moved/sub", base + "/aXb"}));
    // The same name: nothing moves, so the rows stay as they are.
    ASSERT_EQ(rename("moved", "moved").status, 200);
    EXPECT_EQ(sql("SELECT count(*) FROM file_tags WHERE path LIKE '" + base + "/moved%'"),
              std::vector<std::string>{"2"});
}

// The item is renamed on disk already; the failure still is the answer.
TEST_F(RenameRoute, AFailedRewriteIsTheAnswer) {
    write_text(dir / "a", "x");
    sql("INSERT INTO file_tags (id, path, tag, created_at) VALUES ('r1', '" + at("a") + "', 'x', 't')");
    // The trigger makes the database step fail after the rename on disk has been done.
    sql("CREATE TRIGGER no_tag_moves BEFORE UPDATE ON file_tags BEGIN SELECT RAISE(ABORT, 'tags locked'); END");
    const auto r = rename("a", "b");
    // Dropped before the checks, because the database is shared and the trigger would make later
    // updates of file_tags fail in other tests.
    sql("DROP TRIGGER no_tag_moves");
    EXPECT_EQ(r.status, 500);
    // 1811 is SQLite's extended result code for a constraint raised by a trigger, and the text
    // after it comes from RAISE.
    EXPECT_EQ(r.body, R"({"error":"error returned from database: (code: 1811) tags locked"})");
    EXPECT_TRUE(stdfs::exists(dir / "b"));
    EXPECT_EQ(sql("SELECT path FROM file_tags WHERE id = 'r1'"), std::vector<std::string>{at("a")});
}

TEST_F(RenameRoute, RefusedRequests) {
    write_text(dir / "a", "x");
    struct Case {
        RawResponse response;
        int status;
        std::string body;
    };
    // The requests are sent while this list is built, in the order of the rows. They share the
    // file "a", so none may rename it; the check after the loop confirms that.
    const std::vector<Case> cases = {
        {rename("a", " \u00a0"), 400, R"({"error":"name is required"})"},
        {rename("a", "x/y"), 400, R"({"error":"invalid name"})"},
        {rename("a", ".."), 400, R"({"error":"invalid name"})"},
        {rename("missing", "b"), 404, Json{{"error", "path not found: " + at("missing")}}.dump()},
        {post(Json{{"path", "/"}, {"new_name", "b"}}.dump()), 400, R"({"error":"cannot rename this item"})"},
        {post(R"({"path":"/x","new_name":"b"})", "", true), 415, ""},
        {post(R"({"path":"/x"})"), 422, ""},
        {post(R"({"path":"/x","new_name":"b","on_conflict":1})"), 422, ""},
        {post(R"({"path":"/x","new_name":"b"})", "content-type: application/json\r\n", false), 401, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].response.status, cases[i].status) << i << " " << cases[i].response.body;
        // An empty body in the table means that only the status is compared.
        if (!cases[i].body.empty()) {
            EXPECT_EQ(cases[i].response.body, cases[i].body) << i;
        }
    }
    EXPECT_TRUE(stdfs::exists(dir / "a"));
}
