// POST /api/index/add and GET /api/index/jobs/:id through the real server, over a
// temporary tree; jobs are polled until done.
#include "support/files.hpp"
#include "support/route_harness.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace corvila::test;
using Json = nlohmann::ordered_json;
namespace stdfs = std::filesystem;

namespace {

const Expect RUNNING{200, R"({"id":"{uuid}","status":"running","scanned":0,"added":0,"error":null,)"
                          R"("created_at":"{time}","finished_at":null})"};

class IndexRoutes : public testing::Test {
protected:
    IndexRoutes() {
        stdfs::create_directories(tree / "s/deeper");
        write_text(tree / "a.JPG", "");
        write_text(tree / "b.png", "");
        write_text(tree / "s/c.jpg", "");
        write_text(tree / "s/deeper/d.jpg", "");
        stdfs::create_directory_symlink(tree / "s", tree / "l.jpg");
    }

    // Starts a job and waits for it to be done; its final record.
    Json run_job(const Json& body) {
        const auto started = h.call({"POST", "/api/index/add", body.dump()});
        EXPECT_TRUE(answer_matches(RUNNING.body, started.body)) << started.body;
        const std::string id = Json::parse(started.body).at("id");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const auto polled = h.call({"GET", "/api/index/jobs/" + id});
            EXPECT_EQ(polled.status, 200) << polled.body;
            Json job = Json::parse(polled.body);
            if (job.at("status") == "done" || std::chrono::steady_clock::now() > deadline) return job;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<std::string> indexed() {
        auto paths = h.column("SELECT path FROM indexed_files");
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    std::string t(const std::string& rel) const { return (tree / rel).string(); }

    TempDir tmp;
    stdfs::path tree = tmp.path();
    std::string folder = tree.string();
    RouteHarness h;
};

struct JobCase {
    Json body;
    int scanned;
    int added;
};

} // namespace

// Folders are walked in place, links kept but never walked, given files and missing
// paths kept as given, repeats counted each time they are met.
TEST_F(IndexRoutes, JobsCollectTheFilesOfTheGivenPaths) {
    const std::vector<JobCase> cases = {
        {{{"paths", Json::array({folder})}, {"extensions", Json::array({"jpg"})}}, 2, 2}, // a.JPG, l.jpg
        {{{"paths", Json::array({folder})}, {"recursive", true}, {"extensions", Json::array({" JPG ", ""})}},
         4,
         2}, // s/c.jpg, s/deeper/d.jpg
        {{{"paths", Json::array({folder})}, {"extensions", Json::array({".jpg"})}}, 0, 0},
        {{{"paths", Json::array({folder, folder})}}, 6, 1}, // b.png is new
        {{{"paths", Json::array({"/nowhere/x.bin", t("s/c.jpg"), t("a.JPG")})},
          {"extensions", Json::array({"bin", "jpg"})}},
         3,
         1},
        {{{"paths", Json::array({"/nowhere/y.txt"})}, {"extensions", Json::array({"jpg"})}}, 0, 0},
    };
    for (const auto& [body, scanned, added] : cases) {
        const Json job = run_job(body);
        EXPECT_EQ(job.at("status"), "done") << body.dump();
        EXPECT_EQ(job.at("scanned"), scanned) << body.dump();
        EXPECT_EQ(job.at("added"), added) << body.dump();
        EXPECT_TRUE(job.at("error").is_null());
        EXPECT_TRUE(job.at("finished_at").is_string());
    }
    EXPECT_EQ(indexed(), (std::vector<std::string>{"/nowhere/x.bin", t("a.JPG"), t("b.png"), t("l.jpg"), t("s/c.jpg"),
                                                   t("s/deeper/d.jpg")}));
    const auto times = h.column("SELECT DISTINCT added_at FROM indexed_files WHERE path LIKE '%.jpg'");
    EXPECT_EQ(times.size(), 2u); // one time per run: l.jpg with a.JPG, the two below s later
}

TEST_F(IndexRoutes, RefusesAnEmptyListAndAnswersUnknownJobs) {
    h.expect_cases({
        {{"POST", "/api/index/add", R"({"paths":[]})"}, {400, R"({"error":"paths is required"})"}},
        {{"POST", "/api/index/add", R"({"recursive":true})"},
         {422, "Failed to deserialize the JSON body into the target type: missing field `paths` at line 1 column 18"}},
        {{"GET", "/api/index/jobs/none"}, {404, R"({"error":"job not found"})"}},
    });
    h.expect_cases(
        {{{"POST", "/api/index/add", R"({"paths":[]})"}, {401, R"({"error":"missing authorization header"})"}},
         {{"GET", "/api/index/jobs/none"}, {401, R"({"error":"missing authorization header"})"}}},
        "");
    EXPECT_EQ(h.column("SELECT COUNT(*) FROM index_jobs"), std::vector<std::string>{"0"});
}

// A row that fails is left out of the counts, the rest of its batch still goes in;
// when SQLite rolls a whole batch back, its rows go in one by one with the same counts.
TEST_F(IndexRoutes, AFailingRowCostsOnlyItselfWhateverItsTriggerDoes) {
    for (const char* raise : {"RAISE(ABORT, 'refused')", "RAISE(ROLLBACK, 'refused')"}) {
        SCOPED_TRACE(raise);
        h.sql("DELETE FROM indexed_files");
        h.sql("DROP TRIGGER IF EXISTS refuse");
        h.sql(std::string("CREATE TRIGGER refuse BEFORE INSERT ON indexed_files WHEN NEW.path = '/m/1500' BEGIN "
                          "SELECT ") +
              raise + "; END");
        Json paths = Json::array();
        for (int i = 0; i < 2500; ++i)
            paths.push_back("/m/" + std::to_string(i));
        const Json job = run_job({{"paths", paths}});
        EXPECT_EQ(job.at("scanned"), 2500);
        EXPECT_EQ(job.at("added"), 2499);
        EXPECT_EQ(h.column("SELECT COUNT(*) FROM indexed_files"), std::vector<std::string>{"2499"});
        EXPECT_EQ(h.column("SELECT COUNT(*) FROM indexed_files WHERE path = '/m/1500'"), std::vector<std::string>{"0"});
    }
}
