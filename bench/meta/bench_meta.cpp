// The metadata routes through the whole back end beside the sqlite3 shell doing the same
// work on a copy of the same database, in one run:
//   both summaries of a folder of 10,000 tagged and rated files, against the shell
//   running the routes' two statements;
//   10,000 POST /api/tags over one keep-alive connection, against the shell inserting
//   the same rows in one transaction.
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

using namespace corvila;
using namespace corvila::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int FILES = 10'000;
constexpr int RUNS = 15;
const std::string FOLDER = "/bench/photos";

std::string file_path(const std::string& folder, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "/img_%05d.jpg", i);
    return folder + name;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The sqlite3 shell on `db` reading `script` from stdin, its output discarded; seconds.
double time_shell(const std::string& db, const std::string& script) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string shell = "sqlite3", bail = "-bail";
    std::string db_arg = db;
    char* argv[] = {shell.data(), bail.data(), db_arg.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ) != 0) throw std::runtime_error("no sqlite3");
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double took = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sqlite3 failed on " + script);
    return took;
}

std::string sql_text(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class Client {
public:
    Client(const BackendFixture& backend) : port_(backend.port()), connection_(port_) {
        auth_ = "authorization: Bearer " + backend.guest_token() + "\r\n";
    }
    RawResponse call(const std::string& method, const std::string& target, const std::string& body = {}) {
        connection_.send(request_text(method, target, port_,
                                      auth_ + (body.empty() ? "" : "content-type: application/json\r\n"), body));
        auto answer = connection_.read_response();
        if (!answer || answer->status != 200)
            throw std::runtime_error(method + " " + target + " answered " + (answer ? answer->body : "nothing"));
        return *answer;
    }

private:
    unsigned short port_;
    RawConnection connection_;
    std::string auth_;
};

void row(const char* name, double ours, double baseline, const char* target) {
    std::printf("%-44s %9.4f s %9.4f s %7.2f   (target %s)\n", name, ours, baseline, ours / baseline, target);
}

} // namespace

// "summaries" or "tags" runs only that figure.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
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

    std::printf("%-44s %11s %11s %7s\n", "benchmark", "corvila", "sqlite3", "ratio");
    char name[64];
    std::snprintf(name, sizeof name, "both summaries, median of %d", RUNS);
    if (!ours.empty()) row(name, median(ours), median(shell), "<= 1.2");
    if (only == "summaries") return 0;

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
    return 0;
}
