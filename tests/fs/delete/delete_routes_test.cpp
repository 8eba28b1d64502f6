// POST /api/fs/delete through the whole back end, and the desktop's own view of the Trash.
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace corvila;
using namespace corvila::test;
namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The full path of `program` on PATH, or empty.
std::string find_program(const std::string& program) {
    // An unset PATH becomes an empty view, so the loop is skipped and the result is empty, just as
    // when no folder holds the program.
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        // With PATH "/usr/bin:/bin" and program "gio" this tries "/usr/bin/gio", then "/bin/gio".
        // For the last entry find gives npos, and substr(0, npos) takes all that is left.
        const auto colon = rest.find(':');
        const std::string candidate = std::string(rest.substr(0, colon)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // This has to come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed
        // and the last entry would be tried forever.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

// One back end and one data home serve the whole suite, so trashed items stay visible to later
// tests, while each test gets its own dir for the items it deletes.
class DeleteRoutes : public ::testing::Test {
protected:
    // The back end reads the Trash's place from the environment, so it is set for the
    // whole process before the back end starts.
    static void SetUpTestSuite() {
        data_home = new TempDir();
        ::setenv("XDG_DATA_HOME", data_home->path().c_str(), 1);
        backend = new BackendFixture();
    }
    static void TearDownTestSuite() {
        // The back end goes first, while the data home it was started with still exists.
        delete backend;
        delete data_home;
    }

    // Sends the body with the guest token. The headers argument replaces the content type rather
    // than adding to it, so passing "" sends a request without one.
    static RawResponse post(const std::string& body,
                            const std::string& headers = "content-type: application/json\r\n") {
        const auto port = backend->port();
        auto r =
            raw_request(port, request_text("POST", "/api/fs/delete", port,
                                           "authorization: Bearer " + backend->guest_token() + "\r\n" + headers, body));
        // A request that got no answer is recorded here, and the test goes on with an empty
        // response, so callers can read status and body without checking.
        EXPECT_TRUE(r);
        return r.value_or(RawResponse{});
    }

    static stdfs::path trash() { return data_home->path() / "Trash"; }

    static TempDir* data_home;
    static BackendFixture* backend;
    TempDir dir;
};

TempDir* DeleteRoutes::data_home = nullptr;
BackendFixture* DeleteRoutes::backend = nullptr;

} // namespace

TEST_F(DeleteRoutes, ChecksTheRequestAndEveryPathFirst) {
    EXPECT_EQ(post(R"({"paths":[]})").body, R"({"error":"paths is required"})");
    // The same empty list now gives 415 instead of the paths error, so the content type is judged
    // before the content.
    EXPECT_EQ(post(R"({"paths":[]})", "").status, 415);
    EXPECT_EQ(post(R"({"paths":["/a"],"permanent":"yes"})").status, 422);

    write_text(dir / "a", "x");
    const std::string a = (dir / "a").string();
    // The existing file stands before the missing one: if items were removed while the list was
    // still being checked, a would be gone at the exists check below.
    auto missing = post(Json({{"paths", {a, (dir / "missing").string()}}, {"permanent", true}}).dump());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(Json::parse(missing.body), Json({{"error", "path not found: " + (dir / "missing").string()}}));
    auto nul = post(R"({"paths":[")" + dir.path().string() + R"(\u0000/a"],"permanent":true})");
    EXPECT_EQ(nul.status, 404);
    EXPECT_EQ(nul.body, R"({"error":"path not found: )" + dir.path().string() + R"(\u0000/a"})");
    EXPECT_TRUE(stdfs::exists(a));

    auto removed = post(Json({{"paths", {a}}, {"permanent", true}}).dump());
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, R"({"deleted":true})");
    EXPECT_FALSE(stdfs::exists(a));
}

TEST_F(DeleteRoutes, TrashesByDefaultWhereTheDesktopFindsIt) {
    write_text(dir / "report 1.txt", "x");
    // Resolved before the request, because canonical needs the file to exist. gio shows the
    // original place with its folder's links resolved, so the unresolved path might not match.
    const std::string path = stdfs::canonical(dir / "report 1.txt").string();
    auto r = post(Json({{"paths", {path}}}).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(stdfs::exists(trash() / "files" / "report 1.txt"));
    EXPECT_FALSE(stdfs::exists(path));

    // gio lists the Trash through the gvfs daemon, which needs a session bus.
    const std::string bus = find_program("dbus-run-session");
    const std::string gio_program = find_program("gio");
    if (bus.empty() || gio_program.empty()) GTEST_SKIP() << "gio or dbus-run-session is not installed";
    auto env = current_environment();
    // The same data home as the back end's, so gio looks into the Trash that was just filled; HOME
    // points to the test's folder to keep the user's own out of it.
    env["XDG_DATA_HOME"] = data_home->path().string();
    env["HOME"] = dir.path().string();
    Subprocess gio({bus, "--", gio_program, "trash", "--list"}, env, dir.path());
    ASSERT_EQ(gio.wait_for(std::chrono::seconds(20)), 0) << gio.stderr_text();
    // gio can end with code 0 and still report a missing backend on stderr, so the exit code alone
    // doesn't tell an empty Trash from one it can't list.
    if (gio.stderr_text().find("Operation not supported") != std::string::npos)
        GTEST_SKIP() << "gio has no trash backend (gvfs is not installed)";
    // The name is part of a URI, so its space is written %20, while the original path after the
    // tab is plain text.
    EXPECT_NE(gio.stdout_text().find("trash:///report%201.txt\t" + path + "\n"), std::string::npos)
        << gio.stdout_text();
}
