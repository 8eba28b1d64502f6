/*
 * Drives the copy and move routes over raw HTTP against a running back end and checks both the
 * answers and the files on disk. A POST is either refused at once, with an error or a list of
 * conflicts, or returns a transfer id. The outcome of an accepted transfer is read from its
 * snapshot, so a test hands the id to wait_done, which polls until the status is no longer
 * "running", and looks at the copied or moved files after that. The back end, token and temporary
 * folder are plain fixture members, so no test sees another's transfers.
 */
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"
#include "support/subprocess.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

using namespace corvila;
using namespace corvila::test;
namespace stdfs = std::filesystem;

namespace {

class TransferRoutes : public testing::Test {
protected:
    // Sends one authenticated request. Passing false for json leaves out the content type, which
    // the 415 case and the requests without a body use. A failed exchange becomes a default
    // RawResponse, so the caller's own expectations have to catch it.
    RawResponse call(const std::string& method, const std::string& target, const std::string& body = {},
                     bool json = true) {
        std::string headers = "authorization: Bearer " + token_ + "\r\n";
        if (json) headers += "content-type: application/json\r\n";
        if (!body.empty()) headers += "content-length: " + std::to_string(body.size()) + "\r\n";
        return raw_request(backend_.port(), request_text(method, target, backend_.port(), headers, body))
            .value_or(RawResponse{});
    }
    RawResponse post(const std::string& target, const nlohmann::json& body) {
        return call("POST", target, body.dump());
    }

    // The final snapshot of a transfer.
    nlohmann::ordered_json wait_done(const std::string& id) {
        // An unknown id does not hang the poll: its answer has no status, operator[] then inserts
        // a null, and null differs from "running". The result of eventually is not looked at, so
        // callers must check the status they get back.
        nlohmann::ordered_json snapshot;
        eventually(
            [&] {
                snapshot = nlohmann::ordered_json::parse(call("GET", "/api/fs/transfers/" + id).body);
                return snapshot["status"] != "running";
            },
            std::chrono::seconds(10));
        return snapshot;
    }

    // Order matters here: token_ is initialised from backend_, so backend_ has to be declared
    // first. Destruction runs the other way and tmp_ goes before the back end, so a test should
    // wait for its transfer before it returns.
    BackendFixture backend_;
    std::string token_ = backend_.guest_token();
    TempDir tmp_;
};

} // namespace

TEST_F(TransferRoutes, ConflictsAnswer409WithNamesInPlanOrder) {
    const auto dst = tmp_ / "dst";
    stdfs::create_directories(dst);
    write_text(dst / "a.txt", "old");
    write_text(dst / "b", "old");
    // The link's target does not exist. Its name is absent from the expected conflicts, so a
    // dangling link does not count as taken for these routes.
    stdfs::create_symlink("gone", dst / "link");
    // None of these sources is created, so the 409 shows that conflicts are reported before a
    // missing source matters. Two sources end in a.txt, and the name is listed once for each;
    // "new" is free in the destination and is left out.
    const nlohmann::json sources = {"/x/b", "/y/a.txt", "/z/a.txt", "/w/link", "/v/new"};
    for (const std::string route : {"/api/fs/copy", "/api/fs/move"}) {
        auto r = post(route, {{"sources", sources}, {"destination", dst.string()}});
        EXPECT_EQ(r.status, 409) << route;
        EXPECT_EQ(r.body, R"({"conflicts":["b","a.txt","a.txt"]})");
        // An explicit null must act like an absent on_conflict, not like a malformed value.
        r = post(route, {{"sources", sources}, {"destination", dst.string()}, {"on_conflict", nullptr}});
        EXPECT_EQ(r.status, 409);
    }
    EXPECT_EQ(read_text(dst / "a.txt"), "old");
}

TEST_F(TransferRoutes, CopyRunsToDoneAndItsSnapshotReadsBack) {
    stdfs::create_directories(tmp_ / "src" / "sub");
    write_text(tmp_ / "src" / "sub" / "f", "hello");
    // The inner braces around the single path make a JSON array of one string. Neither new nor
    // new/dst exists yet; the transfer has to create both.
    auto r =
        post("/api/fs/copy", {{"sources", {(tmp_ / "src").string()}}, {"destination", (tmp_ / "new/dst").string()}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto id = nlohmann::json::parse(r.body).at("transfer_id").get<std::string>();
    // The shape of a random UUID: the third group starts with the version digit 4, the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(
        std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    const auto done = wait_done(id);
    // ordered_json keeps the fields as they were received, so comparing the dump pins their order
    // too. "hello" gives 5 bytes, and total_files is 1 because the folders src and sub are not
    // counted.
    EXPECT_EQ(
        done.dump(),
        R"({"id":")" + id +
            R"(","kind":"copy","status":"done","total_bytes":5,"done_bytes":5,"total_files":1,"done_files":1,"error":null})");
    EXPECT_EQ(read_text(tmp_ / "new/dst/src/sub/f"), "hello");

    // A cancel after the end is accepted and changes nothing.
    r = call("POST", "/api/fs/transfers/" + id + "/cancel", {}, false);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"cancelling":true})");
    EXPECT_EQ(nlohmann::json::parse(call("GET", "/api/fs/transfers/" + id).body)["status"], "done");
}

TEST_F(TransferRoutes, MoveAndAFailedCopyReportTheirOutcome) {
    write_text(tmp_ / "m", "m");
    // convert_to_jpeg is set on a file that is no image; it must still arrive under its own name
    // with its content unchanged.
    auto r =
        post("/api/fs/move",
             {{"sources", {(tmp_ / "m").string()}}, {"destination", (tmp_ / "d").string()}, {"convert_to_jpeg", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto done = wait_done(nlohmann::json::parse(r.body)["transfer_id"]);
    EXPECT_EQ(done["kind"], "move");
    EXPECT_EQ(done["status"], "done");
    EXPECT_EQ(read_text(tmp_ / "d" / "m"), "m");

    // A missing source is not a refusal: the request is accepted with 200 and the failure shows up
    // in the snapshot. The folder d exists since the move above, so the error can only concern the
    // source.
    r = post("/api/fs/copy", {{"sources", {(tmp_ / "missing").string()}}, {"destination", (tmp_ / "d").string()}});
    ASSERT_EQ(r.status, 200) << r.body;
    done = wait_done(nlohmann::json::parse(r.body)["transfer_id"]);
    EXPECT_EQ(done["status"], "error");
    EXPECT_EQ(done["error"], "No such file or directory (os error 2)");
}

TEST_F(TransferRoutes, RefusalsAndUnknownIds) {
    struct Case {
        std::string route, body;
        int status;
        std::string answer;
    };
    const std::string d = (tmp_ / "d").string();
    // These are refused before a transfer starts, so the answer is an error and not an id. The
    // last one shows that rename_to must be a plain name: "../x" would lead out of the
    // destination.
    const Case cases[] = {
        {"/api/fs/copy", R"({"sources":[],"destination":")" + d + R"("})", 400, R"({"error":"sources is required"})"},
        {"/api/fs/move", R"({"sources":["/a"],"destination":""})", 400, R"({"error":"invalid destination path: "})"},
        {"/api/fs/copy", R"({"sources":["a"],"destination":")" + d + R"("})", 400,
         R"({"error":"invalid source path: a"})"},
        {"/api/fs/copy", R"({"sources":["/a"],"destination":")" + d + R"(","on_conflict":"rename","rename_to":"../x"})",
         400, R"({"error":"invalid name"})"},
    };
    for (const auto& c : cases) {
        const auto r = call("POST", c.route, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.answer);
    }
    // The body is valid JSON; what is missing is the content type.
    EXPECT_EQ(call("POST", "/api/fs/copy", R"({"sources":["/a"],"destination":"/b"})", false).status, 415);

    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/api/fs/transfers/nope"}, {"POST", "/api/fs/transfers/nope/cancel"}}) {
        const auto r = call(method, target, {}, false);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, R"({"error":"transfer not found"})");
    }
    // Sent without the authorization header. The same target gave 404 with a token, so the token
    // is checked before the id is looked up.
    const auto r = raw_request(backend_.port(), request_text("GET", "/api/fs/transfers/nope", backend_.port()));
    EXPECT_EQ(r->status, 401);
}
