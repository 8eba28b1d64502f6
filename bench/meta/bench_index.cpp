// An index job over a tree of 100,000 files, from POST to "done", beside the sqlite3
// shell inserting the same rows in one transaction (its count checked against find);
// then the home statistics once 200,000 files are indexed, beside find -printf piped to
// awk counting the same kinds.
#include "bench_cases.hpp"
#include "bench_support.hpp"
#include "meta/file_kinds.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace corvila::bench {

namespace {

// Times index jobs and home statistics through the HTTP routes, each beside a command-line
// baseline, on a generated tree of two equal halves. The index part works on one half: its warm-up
// job supplies the rows from which the shell's insert script is written, and later runs time both
// sides. The statistics part indexes the whole tree and compares the route with find piped to awk.
// Results are checked against find and awk, and a mismatch throws. Both parts share one back end
// and its indexed_files table, so each clears the table before indexing.
constexpr int FOLDERS_PER_HALF = 100;
constexpr int FILES_PER_FOLDER = 1000;
constexpr int RUNS = 3;
// Covers a suffix in capitals, a double one and none at all, besides plain ones, so the counting
// rules of both sides are put to the test.
const char* const SUFFIXES[] = {".jpg", ".mp4", ".mp3", ".pdf",  ".cpp",    ".zip",
                                ".exe", ".xyz", "",     ".JPEG", ".tar.gz", ".key"};

void make_half(const std::string& half) {
    for (int f = 0; f < FOLDERS_PER_HALF; ++f) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "/d%03d", f);
        const std::string dir = half + folder;
        std::filesystem::create_directories(dir);
        for (int i = 0; i < FILES_PER_FOLDER; ++i) {
            char name[32];
            // Adding the folder number shifts the cycle: file 0 is f0000.jpg in folder 0 and
            // f0000.mp4 in folder 1.
            std::snprintf(name, sizeof name, "/f%04d%s", i, SUFFIXES[(i + f) % 12]);
            const int fd = ::open((dir + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) throw std::runtime_error("cannot create " + dir + name);
            ::close(fd);
        }
    }
}

// A file that cannot be opened gives an empty string, which std::stol then refuses with an
// exception where a count is expected.
std::string read_all(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The job's final record, polled until "done".
nlohmann::json run_job(Client& client, const std::string& folder) {
    const auto started =
        client.call("POST", "/api/index/add",
                    nlohmann::json{{"paths", nlohmann::json::array({folder})}, {"recursive", true}}.dump());
    const std::string id = nlohmann::json::parse(started.body).at("id");
    for (;;) {
        auto job = nlohmann::json::parse(client.call("GET", "/api/index/jobs/" + id).body);
        if (job.at("status") == "done") return job;
        // The polling pause adds up to about 2 ms to the measured time of a job.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// An awk program counting names by the kinds' extensions, first kind first.
std::string kinds_awk() {
    std::string s = "BEGIN {\n";
    // The "in kind" test keeps the first kind listed for an extension that several kinds share.
    for (const auto& kind : meta::file_kinds())
        for (const auto ext : kind.extensions)
            s += "  if (!(\"" + std::string(ext) + "\" in kind)) kind[\"" + std::string(ext) + "\"] = \"" +
                 std::string(kind.name) + "\"\n";
    // The pattern finds the last dot, so f0010.tar.gz matches at position 10 and counts as gz.
    // Requiring i > 1 leaves out names whose last dot is their first character, and tolower makes
    // JPEG count as jpeg.
    s += "}\n{ i = match($0, /\\.[^.]*$/); if (i > 1) { e = tolower(substr($0, i + 1)); if (e in kind) n[kind[e]]++ } "
         "}\n"
         "END { for (k in n) print k, n[k] }\n";
    return s;
}

} // namespace

void index_and_home_bench(const std::string& only) {
    test::BackendFixture backend;
    const std::string dir = backend.data_dir().string();
    const std::string db_path = dir + "/data.db";
    const std::string root = dir + "/itree";
    const std::string half = root + "/h0";
    make_half(half);
    make_half(root + "/h1");
    Client client(backend);
    header("baseline");

    if (only.empty() || only == "index") {
        time_program({"sh", "-c", "find " + half + " ! -type d | wc -l"}, "/dev/null", dir + "/count.out");
        const long files = std::stol(read_all(dir + "/count.out"));
        const std::string empty = dir + "/empty.db", copy = dir + "/copy.db", script = dir + "/inserts.sql";
        // Taken before any job has run, this copy has the schema but no indexed files; each shell
        // run starts from it.
        SQLite::Database(db_path, SQLite::OPEN_READWRITE, 5000).exec("VACUUM INTO " + sql_text(empty));
        std::vector<double> ours, shell;
        for (int run = 0; run <= RUNS; ++run) {
            // Emptied before the clock starts, since the check below expects every file to be
            // reported as newly added.
            SQLite::Database(db_path, SQLite::OPEN_READWRITE, 5000).exec("DELETE FROM indexed_files");
            const auto start = Clock::now();
            const auto job = run_job(client, half);
            const double took = seconds_since(start);
            if (job.at("scanned") != files || job.at("added") != files)
                throw std::runtime_error("the job counted " + job.dump() + ", find " + std::to_string(files));
            // Paths and times are copied from the rows the job just stored, so the shell inserts
            // identical data. This pass is not timed for either side.
            if (run == 0) { // the same rows for the shell
                SQLite::Database db(db_path, SQLite::OPEN_READONLY);
                SQLite::Statement rows(db, "SELECT path, added_at FROM indexed_files");
                std::ofstream out(script);
                out << "BEGIN;\n";
                while (rows.executeStep())
                    out << "INSERT OR IGNORE INTO indexed_files (path, added_at) VALUES ("
                        << sql_text(rows.getColumn(0).getString()) << ", " << sql_text(rows.getColumn(1).getString())
                        << ");\n";
                out << "COMMIT;\n";
                continue; // warm-up
            }
            // Restores the empty table; otherwise the second shell run would meet the rows of the
            // first.
            std::filesystem::copy_file(empty, copy, std::filesystem::copy_options::overwrite_existing);
            ours.push_back(took);
            shell.push_back(time_shell(copy, script));
        }
        char name[64];
        std::snprintf(name, sizeof name, "index job, %ld files / one transaction", files);
        row(name, median(ours), median(shell), "<= 1.5");
    }

    if (only.empty() || only == "home") {
        // The index part may have left its half in the table; clearing it gives the same start
        // whether or not that part ran.
        SQLite::Database(db_path, SQLite::OPEN_READWRITE, 5000).exec("DELETE FROM indexed_files");
        run_job(client, root);
        std::ofstream(dir + "/kinds.awk") << kinds_awk();
        const std::string command = "find " + root + " ! -type d -printf '%f\\n' | awk -f " + dir + "/kinds.awk";
        std::vector<double> ours, baseline;
        nlohmann::json stats;
        // Runs 0 to 5, with run 0 as warm-up, leave five timings for the median.
        for (int run = 0; run <= RUNS + 2; ++run) {
            const auto start = Clock::now();
            stats = nlohmann::json::parse(client.call("GET", "/api/stats/home").body);
            const double took = seconds_since(start);
            const double base = time_program({"sh", "-c", command}, "/dev/null", dir + "/kinds.out");
            if (run == 0) continue;
            ours.push_back(took);
            baseline.push_back(base);
        }
        std::istringstream counts(read_all(dir + "/kinds.out"));
        std::string kind;
        long n = 0;
        // Compares the last run's answers. awk prints only kinds it has counted, so a kind without
        // files is not compared.
        while (counts >> kind >> n)
            if (stats.at("by_type").at(kind) != n)
                throw std::runtime_error("kind " + kind + ": " + stats["by_type"][kind].dump() + ", awk " +
                                         std::to_string(n));
        char name[64];
        std::snprintf(name, sizeof name, "home stats, %s indexed / find | awk",
                      stats.at("total_indexed").dump().c_str());
        row(name, median(ours), median(baseline), "<= 0.5");
    }
}

} // namespace corvila::bench
