// The metadata routes through the whole back end beside the baselines doing the same
// work, in one run:
//   both summaries of a folder of 10,000 tagged and rated files, against the shell
//   running the routes' two statements;
//   10,000 POST /api/tags over one keep-alive connection, against the shell inserting
//   the same rows in one transaction;
//   the metadata search, the index jobs and the home statistics (bench_search.cpp,
//   bench_index.cpp).
#include "bench_cases.hpp"
#include "bench_support.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace corvila;
using namespace corvila::bench;
using namespace corvila::test;

namespace {

constexpr int FILES = 10'000;
constexpr int RUNS = 15;
const std::string FOLDER = "/bench/photos";

std::string file_path(const std::string& folder, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "/img_%05d.jpg", i);
    return folder + name;
}

void summaries_and_tags(const std::string& only) {
    BackendFixture backend;
    const std::string db_path = (backend.data_dir() / "data.db").string();
    {
        // Two tags and a rating per file of the folder, as many beside it.
        SQLite::Database db(db_path, SQLite::OPEN_READWRITE, 5000);
        SQLite::Transaction tx(db);
        SQLite::Statement tag(db, "INSERT INTO file_tags (id, path, tag, created_at) VALUES (?, ?, ?, ?)");
        SQLite::Statement rate(db, "INSERT INTO file_ratings (path, rating, updated_at) VALUES (?, ?, ?)");
        const std::string now = util::now_rfc3339();
        for (const std::string& folder : {FOLDER, std::string("/bench/photos-other")})
            for (int i = 0; i < FILES; ++i) {
                const std::string path = file_path(folder, i);
                for (const char* name : {"holiday", "beach"}) {
                    tag.bind(1, util::new_uuid_v4());
                    tag.bind(2, path);
                    tag.bind(3, name);
                    tag.bind(4, now);
                    tag.exec();
                    tag.reset();
                }
                rate.bind(1, path);
                rate.bind(2, 1 + i % 5);
                rate.bind(3, now);
                rate.exec();
                rate.reset();
            }
        tx.commit();
    }
    const std::string copy = (backend.data_dir() / "copy.db").string();
    SQLite::Database(db_path, SQLite::OPEN_READWRITE, 5000).exec("VACUUM INTO " + sql_text(copy));

    Client client(backend);
    // The routes' statements, the folder written in.
    const std::string f = sql_text(FOLDER);
    const std::string summaries = (backend.data_dir() / "summaries.sql").string();
    std::ofstream(summaries) << "SELECT DISTINCT path FROM file_tags WHERE (path >= " << f << " || '/' AND path < " << f
                             << " || '0');\nSELECT * FROM file_ratings WHERE (path >= " << f << " || '/' AND path < "
                             << f << " || '0');\n";
    std::vector<double> ours, shell;
    for (int run = 0; only != "tags" && run <= RUNS; ++run) {
        auto start = Clock::now();
        const auto tags = client.call("GET", "/api/tags/summary?folder=%2Fbench%2Fphotos");
        const auto ratings = client.call("GET", "/api/ratings/summary?folder=%2Fbench%2Fphotos");
        const double took = seconds_since(start);
        if (nlohmann::json::parse(tags.body).size() != FILES || nlohmann::json::parse(ratings.body).size() != FILES)
            throw std::runtime_error("the summaries do not list the folder's files");
        const double baseline = time_shell(copy, summaries);
        if (run == 0) continue; // warm-up
        ours.push_back(took);
        shell.push_back(baseline);
    }

    header("sqlite3");
    char name[64];
    std::snprintf(name, sizeof name, "both summaries, median of %d", RUNS);
    if (!ours.empty()) row(name, median(ours), median(shell), "<= 1.2");
    if (only == "summaries") return;

    // The same 10,000 new rows for both: the routes make their own ids and times, the
    // script writes ones of the same shape.
    const std::string inserts = (backend.data_dir() / "inserts.sql").string();
    {
        std::ofstream out(inserts);
        out << "BEGIN;\n";
        for (int i = 0; i < FILES; ++i)
            out << "INSERT INTO file_tags (id, path, tag, created_at) VALUES (" << sql_text(util::new_uuid_v4()) << ", "
                << sql_text(file_path("/bench/new", i)) << ", 'sunset', " << sql_text(util::now_rfc3339()) << ");\n";
        out << "COMMIT;\n";
    }
    const double shell_inserts = time_shell(copy, inserts);
    auto start = Clock::now();
    for (int i = 0; i < FILES; ++i)
        client.call("POST", "/api/tags",
                    nlohmann::json{{"path", file_path("/bench/new", i)}, {"tag", "sunset"}}.dump());
    const double posts = seconds_since(start);

    row("10,000 tag POSTs / one transaction", posts, shell_inserts, "aim <= 3");
    std::printf("%-44s %9.1f us per tag\n", "", posts / FILES * 1e6);
}

} // namespace

// "summaries", "tags", "search", "index" or "home" runs only that figure;
// "search-without-tag-indexes" the search as it was before migration 15.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "summaries" || only == "tags") summaries_and_tags(only);
    if (only.empty() || only == "search") search_bench(false);
    if (only == "search-without-tag-indexes") search_bench(true);
    if (only.empty() || only == "index" || only == "home") index_and_home_bench(only);
    return 0;
}
