// The metadata search over a seeded database of 1,000,000 tag rows on 200,000 paths
// (5,000 tags drawn by Zipf's law, 200,000 ratings, 100,000 groups, 50,000 comments,
// 100,000 indexed paths, 50,000 faces; every tenth path a real file of a scratch tree),
// beside the sqlite3 shell running the statements the search runs, on a copy of the
// same data.db. The shell's rows also give the expected answer of every case.
#include "bench_cases.hpp"
#include "bench_support.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <unordered_set>

namespace corvila::bench {

namespace {

// Every path i in 0..PATHS-1 gets a rating row, so the paths the five tables hold come to this
// number, and each filter's rows are a subset of them.
constexpr int PATHS = 200'000;
constexpr int TAG_ROWS = 1'000'000;
constexpr int TAGS = 5'000;
constexpr int FOLDERS = 400;
// An odd number, so the median is a measured value: index 2 of the 5 sorted times.
constexpr int RUNS = 5;
constexpr std::size_t LIMIT = 1000;
// Chosen by i % 8. "JPG" at index 5 is there to check case folding: a search for the extension jpg
// must find the paths of index 0 and of index 5.
const char* const EXTENSIONS[] = {"jpg", "png", "txt", "pdf", "mp4", "JPG", "rs", "zip"};

// The format must take exactly one int, and its text must fit 31 characters or it is cut. "t%04d"
// with 7 gives "t0007".
std::string numbered(const char* format, int n) {
    char text[32];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// The same i gives the same path in every table and on disk, which is what lets the rows of
// different tables meet. 12345 % 400 is 345 and 12345 % 8 is 1, so 12345 becomes
// "/d345/f012345.png" under the root. As 400 is a multiple of 8, each folder holds a single
// extension.
std::string path_of(const std::string& root, int i) {
    char text[64];
    std::snprintf(text, sizeof text, "/d%03d/f%06d.%s", i % FOLDERS, i, EXTENSIONS[i % 8]);
    return root + text;
}

// Ranks 0..n-1 drawn with weight 1/(rank+1).
class Zipf {
public:
    // Keeps running sums of the weights, then divides them by the total so that they end at
    // exactly 1. For n = 3 the weights 1, 0.5 and 0.333 add up to 1.833, and cdf_ becomes 0.545,
    // 0.818, 1.
    explicit Zipf(int n) {
        double sum = 0;
        for (int k = 0; k < n; ++k)
            cdf_.push_back(sum += 1.0 / (k + 1));
        for (double& c : cdf_)
            c /= sum;
    }
    // Finds the first running sum that is not below u. With the three ranks above, u = 0.6 passes
    // 0.545 and stops at 0.818, giving rank 1. The last sum is 1 and u does not exceed it, so the
    // result stays below n.
    int operator()(std::mt19937_64& rng) {
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        return static_cast<int>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
    }

private:
    std::vector<double> cdf_;
};

// Fills a database that already has its tables and its guest user: it is opened without the create
// flag, and the comments need that user's id. Rows are written first, then the folders and files
// they partly refer to.
void generate(const std::string& db_path, const std::string& root) {
    // The fixed seed repeats the same rows from run to run with the same standard library. Adding,
    // removing or moving a draw changes all the data drawn after it.
    std::mt19937_64 rng(20261227);
    Zipf zipf(TAGS);
    auto any_path = [&rng] { return static_cast<int>(rng() % PATHS); };
    SQLite::Database db(db_path, SQLite::OPEN_READWRITE, 5000);
    const std::string author = db.execAndGet("SELECT id FROM users WHERE username = 'guest'").getString();
    // One transaction holds all the inserts. Without it each row would be a commit of its own, and
    // filling the tables would take far longer.
    SQLite::Transaction tx(db);
    SQLite::Statement tag(db, "INSERT INTO file_tags (id, path, tag, created_at) VALUES (?, ?, ?, 't')");
    for (int r = 0; r < TAG_ROWS; ++r) {
        tag.bind(1, numbered("t%07d", r));
        tag.bind(2, path_of(root, any_path()));
        tag.bind(3, numbered("t%04d", zipf(rng)));
        tag.exec();
        // A statement has to be reset before it can be bound and run again; the next turn binds
        // every parameter anew.
        tag.reset();
    }
    SQLite::Statement rate(db, "INSERT INTO file_ratings (path, rating, updated_at) VALUES (?, ?, 't')");
    SQLite::Statement group(db, "INSERT INTO file_groups (path, group_name, updated_at) VALUES (?, ?, 't')");
    SQLite::Statement index(db, "INSERT INTO indexed_files (path, added_at) VALUES (?, 't')");
    for (int i = 0; i < PATHS; ++i) {
        const std::string path = path_of(root, i);
        rate.bind(1, path);
        rate.bind(2, static_cast<int>(1 + rng() % 5));
        rate.exec();
        rate.reset();
        // Even paths go into a group and odd ones into the index, 100,000 each.
        SQLite::Statement& other = i % 2 ? index : group;
        other.bind(1, path);
        // Only the group statement has a second parameter, so binding it for an odd path would
        // fail.
        if (i % 2 == 0) other.bind(2, numbered("g%03d", static_cast<int>(rng() % 1000)));
        other.exec();
        other.reset();
    }
    SQLite::Statement comment(
        db, "INSERT INTO file_comments (id, path, author_id, body, created_at) VALUES (?, ?, ?, ?, 't')");
    for (int i = 0; i < 50'000; ++i) {
        comment.bind(1, numbered("c%07d", i));
        comment.bind(2, path_of(root, any_path()));
        comment.bind(3, author);
        // The body contains a tag name, so a word such as t0001 finds paths through their comments
        // as well as through their tags.
        comment.bind(4, "seen at " + numbered("t%04d", zipf(rng)) + " with friends");
        comment.exec();
        comment.reset();
    }
    SQLite::Statement face(db, "INSERT INTO faces (id, path, bbox_x, bbox_y, bbox_w, bbox_h, embedding, person_id, "
                               "detected_at) VALUES (?, ?, 0, 0, 1, 1, x'00', ?, 't')");
    for (int i = 0; i < 50'000; ++i) {
        face.bind(1, numbered("f%07d", i));
        // Every 100th face row goes with two more on the same path: p001, p002, p003 together.
        const int path = i % 300 < 3 ? (i / 300) * 7 : any_path();
        face.bind(2, path_of(root, path));
        // Rows 300, 301 and 302 all land on path 7 as p001, p002 and p003. This happens for i /
        // 300 from 0 to 166, so at least 167 paths carry all three people and the people_all case
        // has something to find; chance alone would give almost none.
        face.bind(3, i % 300 < 3 ? numbered("p%03d", 1 + i % 300) : numbered("p%03d", static_cast<int>(rng() % 1000)));
        face.exec();
        face.reset();
    }
    tx.commit();
    // The folders must be there before the files: an ofstream on a path in a missing folder fails
    // silently and would leave the disk checks nothing to keep.
    for (int f = 0; f < FOLDERS; ++f)
        std::filesystem::create_directories(root + numbered("/d%03d", f));
    // Sizes run from 0 to 96 bytes: file 10 has 10 bytes, file 970 is empty. The other nine paths
    // in ten stay rows without a file, which the search has to drop from its answer.
    for (int i = 0; i < PATHS; i += 10)
        std::ofstream(path_of(root, i)) << std::string(static_cast<std::size_t>(i % 97), 'x');
}

// One search request. An empty list or an unset optional means that the condition is absent, which
// is not the same as zero: a min_size of 0 still excludes directories. The order of the fields
// matters, as cases() fills them by position.
struct Case {
    std::string label;
    std::vector<std::string> words{}, tags{}, groups{}, people{};
    std::vector<int> ratings{};
    std::optional<std::int64_t> min_rating{};
    bool people_all = false;
    std::vector<std::string> extensions{};
    bool dirs_only = false;
    std::optional<std::uint64_t> min_size{};
};

// The separator is put in once the output has text, so an empty list gives an empty string, which
// query_of takes as a parameter to leave out.
std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

// Values are written as they are, with no percent encoding except the %20 between words, so cases
// must keep to characters that are plain in a URL. The combined case gives
// "terms=t0005&min_rating=3&extensions=jpg,png&min_size=0".
std::string query_of(const Case& c) {
    std::string q;
    auto add = [&q](const std::string& key, const std::string& value) {
        if (!value.empty()) q += (q.empty() ? "" : "&") + key + "=" + value;
    };
    add("terms", joined(c.words, "%20"));
    add("tags", joined(c.tags, ","));
    add("groups", joined(c.groups, ","));
    std::vector<std::string> ratings;
    for (int r : c.ratings)
        ratings.push_back(std::to_string(r));
    add("ratings", joined(ratings, ","));
    if (c.min_rating) add("min_rating", std::to_string(*c.min_rating));
    add("people", joined(c.people, ","));
    if (c.people_all) add("people_all", "true");
    add("extensions", joined(c.extensions, ","));
    if (c.dirs_only) add("dirs_only", "true");
    if (c.min_size) add("min_size", std::to_string(*c.min_size));
    return q;
}

// Tells expected_paths how to use a statement's rows: Universe rows are the known paths, Word rows
// are united into one set, and each Filter's rows are intersected with what is left so far.
enum class Role { Universe, Word, Filter };
struct Statement {
    std::string sql;
    Role role;
    std::size_t word = 0;
};

// The inside of an IN list: a and b become 'a','b'.
std::string literals(const std::vector<std::string>& items) {
    std::vector<std::string> quoted;
    for (const auto& item : items)
        quoted.push_back(sql_text(item));
    return joined(quoted, ",");
}

// The statements the search runs for `c`, in its order, values written in.
std::vector<Statement> statements_of(const Case& c) {
    std::vector<Statement> out;
    // True when some condition selects paths by itself. Extensions, dirs_only and min_size do not
    // count, since they only thin out a set that must come from elsewhere.
    const bool sets = !c.tags.empty() || !c.groups.empty() || !c.ratings.empty() || c.min_rating || !c.people.empty();
    // All known paths are needed in two cases: words are also compared with file names, which no
    // table holds by themselves, and a search with no selecting condition starts from everything.
    if (!c.words.empty() || !sets)
        for (const char* table : {"file_tags", "file_groups", "file_ratings", "file_comments", "indexed_files"})
            out.push_back({std::string("SELECT DISTINCT path FROM ") + table, Role::Universe});
    // Each word is looked for as a substring in tags, group names and comments. The leading %
    // keeps SQLite from seeking in an index, so these are scans. A % or _ inside a word would act
    // as a wildcard.
    for (std::size_t w = 0; w < c.words.size(); ++w) {
        const std::string like = sql_text("%" + c.words[w] + "%");
        out.push_back({"SELECT DISTINCT path FROM file_tags WHERE tag LIKE " + like, Role::Word, w});
        out.push_back({"SELECT DISTINCT path FROM file_groups WHERE group_name LIKE " + like, Role::Word, w});
        out.push_back({"SELECT DISTINCT path FROM file_comments WHERE body LIKE " + like, Role::Word, w});
    }
    if (!c.tags.empty())
        out.push_back({"SELECT DISTINCT path FROM file_tags WHERE tag IN (" + literals(c.tags) + ")", Role::Filter});
    if (!c.groups.empty())
        out.push_back(
            {"SELECT DISTINCT path FROM file_groups WHERE group_name IN (" + literals(c.groups) + ")", Role::Filter});
    if (!c.ratings.empty()) {
        std::vector<std::string> r;
        for (int x : c.ratings)
            r.push_back(std::to_string(x));
        out.push_back({"SELECT path FROM file_ratings WHERE rating IN (" + joined(r, ",") + ")", Role::Filter});
    }
    if (c.min_rating)
        out.push_back({"SELECT path FROM file_ratings WHERE rating >= " + std::to_string(*c.min_rating), Role::Filter});
    // One IN list finds paths with any of the people. For people_all each person gets a statement
    // of their own, and intersecting the three Filter sets for p001, p002 and p003 leaves the
    // paths that have them all.
    if (!c.people.empty()) {
        if (!c.people_all)
            out.push_back(
                {"SELECT DISTINCT path FROM faces WHERE person_id IN (" + literals(c.people) + ")", Role::Filter});
        else
            for (const auto& p : c.people)
                out.push_back(
                    {"SELECT DISTINCT path FROM faces WHERE person_id IN (" + sql_text(p) + ")", Role::Filter});
    }
    return out;
}

// Has to differ from every line a statement can print, or sections would cut in the wrong place.
const char* const END = "@@end@@";

// The marker is printed after a statement even when it returned no rows, so section i belongs to
// statement i. The ratings query has no marker after it and so fills the last section, which is
// empty when there is no such query.
std::string script_of(const std::vector<Statement>& statements, const std::string& ratings_sql) {
    std::string s;
    for (const auto& st : statements)
        s += st.sql + ";\n.print " + END + "\n";
    if (!ratings_sql.empty()) s += ratings_sql + ";\n";
    return s;
}

// The shell's output cut at the markers: one list of lines per statement, then the rest.
std::vector<std::vector<std::string>> sections(const std::string& output_file) {
    // Starts with one open section, and each marker opens another: n statements give n + 1
    // sections.
    std::vector<std::vector<std::string>> out(1);
    std::ifstream in(output_file);
    std::string line;
    while (std::getline(in, line)) {
        if (line == END)
            out.emplace_back();
        else
            out.back().push_back(line);
    }
    return out;
}

// Folds only A to Z and leaves other bytes alone, as SQLite's LIKE does by default, so names and
// table text are matched by the same rule.
std::string lower_ascii(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

// The search's answer worked out from the shell's rows: paths in byte order, cut at the
// limit, before the disk is looked at.
std::vector<std::string> expected_paths(const Case& c, const std::vector<Statement>& statements,
                                        const std::vector<std::vector<std::string>>& rows, bool& truncated) {
    using Set = std::unordered_set<std::string>;
    Set universe, words;
    // Unset means that nothing has restricted the paths yet; an empty set means that nothing
    // matches. Mixing up the two would turn a search without hits into one that returns every
    // path.
    std::optional<Set> candidates;
    // The first set is taken over whole, and each later one keeps only the paths found in both.
    auto merge = [&candidates](Set next) {
        if (!candidates) {
            candidates = std::move(next);
            return;
        }
        Set both;
        for (const auto& p : *candidates)
            if (next.contains(p)) both.insert(p);
        candidates = std::move(both);
    };
    std::vector<Set> filters;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        // The statements and the sections are matched by position alone; at() throws if the
        // shell's output has too few sections.
        const auto& lines = rows.at(i);
        switch (statements[i].role) {
        case Role::Universe:
            universe.insert(lines.begin(), lines.end());
            break;
        case Role::Word:
            words.insert(lines.begin(), lines.end());
            break;
        case Role::Filter:
            filters.emplace_back(lines.begin(), lines.end());
            break;
        }
    }
    // Words are alternatives: a path found through any one of them, in a table or in its file
    // name, is in. The set is merged even when empty, so words without a hit leave no result.
    if (!c.words.empty()) {
        for (const auto& w : c.words)
            for (const auto& p : universe) {
                // For a path without a slash, rfind gives npos, and adding 1 wraps to 0, so the
                // whole text is the name.
                const std::string name = lower_ascii(p.substr(p.rfind('/') + 1));
                if (name.find(lower_ascii(w)) != std::string::npos) words.insert(p);
            }
        merge(std::move(words));
    }
    for (auto& f : filters)
        merge(std::move(f));
    // With no words and no filters, as in the extensions and dirs_only cases, all known paths
    // remain.
    const Set& found = candidates ? *candidates : universe;
    std::vector<std::string> list;
    for (const auto& p : found) {
        if (!c.dirs_only && !c.extensions.empty()) {
            const std::string name = p.substr(p.rfind('/') + 1);
            const std::size_t dot = name.rfind('.');
            // A name without a dot has no extension, and neither has one whose only dot comes
            // first, such as ".profile".
            if (dot == std::string::npos || dot == 0) continue;
            // Only the path's extension is folded, so the extensions of a case must be written in
            // lower case.
            const std::string ext = lower_ascii(name.substr(dot + 1));
            if (std::find(c.extensions.begin(), c.extensions.end(), ext) == c.extensions.end()) continue;
        }
        list.push_back(p);
    }
    // The sets have no order, so sorting has to come before the cut; otherwise which 1000 paths
    // stay would depend on hashing.
    std::sort(list.begin(), list.end());
    // Exactly 1000 matches are not truncated, 1001 are. The flag is taken before the resize, which
    // would hide the difference.
    truncated = list.size() > LIMIT;
    if (truncated) list.resize(LIMIT);
    return list;
}

// The entries the checks on disk keep, with their ratings from the shell.
std::vector<std::pair<std::string, std::optional<std::int64_t>>>
expected_entries(const Case& c, const std::vector<std::string>& list, const std::vector<std::string>& rating_rows) {
    std::map<std::string, std::int64_t> ratings;
    for (const auto& line : rating_rows) {
        // The shell separates columns with a bar. Searching from the end keeps a bar inside a path
        // intact: "/a|b|4" is the path "/a|b" with rating 4.
        const std::size_t bar = line.rfind('|');
        ratings[line.substr(0, bar)] = std::stoll(line.substr(bar + 1));
    }
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> out;
    for (const auto& p : list) {
        struct stat st;
        // Paths without a file are dropped after the cut, so a truncated answer can hold far fewer
        // than 1000 entries.
        if (::stat(p.c_str(), &st) != 0) continue;
        const bool dir = S_ISDIR(st.st_mode);
        // With dirs_only just directories stay. Otherwise directories stay too, unless a minimum
        // size is asked for, even one of 0.
        if (c.dirs_only ? !dir : (dir && c.min_size)) continue;
        const auto size = dir ? 0 : static_cast<std::uint64_t>(st.st_size);
        if (c.min_size && size < *c.min_size) continue;
        const auto r = ratings.find(p);
        // A path without a rating row is kept with no value, to be compared with a null in the
        // JSON answer.
        out.emplace_back(p, r == ratings.end() ? std::nullopt : std::optional<std::int64_t>(r->second));
    }
    return out;
}

// The values follow the order of Case's fields. Seeded paths all name files, so dirs_only measures
// a search whose seeded candidates all fall at the disk check.
std::vector<Case> cases() {
    return {
        {"one rare word", {"t4321"}},
        {"one common word", {"t0001"}},
        {"two words", {"t0002", "t4000"}},
        {"tags IN 3", {}, {"t0003", "t0100", "t2000"}},
        {"groups", {}, {}, {"g007"}},
        {"min_rating", {}, {}, {}, {}, {}, 5},
        {"people", {}, {}, {}, {"p005"}},
        {"people_all with 3 ids", {}, {}, {}, {"p001", "p002", "p003"}, {}, {}, true},
        {"extensions only", {}, {}, {}, {}, {}, {}, false, {"jpg"}},
        {"dirs_only", {}, {}, {}, {}, {}, {}, false, {}, true},
        {"combined", {"t0005"}, {}, {}, {}, {}, 3, false, {"jpg", "png"}, false, 0},
        {"more than 1000 matches: tag t0001", {}, {"t0001"}},
    };
}

} // namespace

// Runs each case in three steps: the shell's rows give the expected answer, the back end's answer
// is compared with it, and only then are both timed. The fixture comes first because it provides
// the database that generate opens.
void search_bench(bool without_tag_indexes) {
    test::BackendFixture backend;
    const std::string db_path = (backend.data_dir() / "data.db").string();
    const std::string root = (backend.data_dir() / "tree").string();
    auto start = Clock::now();
    generate(db_path, root);
    std::printf("fixture: %d tag rows on %d paths in %.1f s\n", TAG_ROWS, PATHS, seconds_since(start));
    if (without_tag_indexes) { // the figures before the tag indexes came
        // Dropped before the copy is made, so that the search and the shell both work without
        // them.
        SQLite::Database(db_path, SQLite::OPEN_READWRITE, 5000)
            .exec("DROP INDEX idx_file_tags_tag_path; DROP INDEX idx_file_tags_path_tag");
        std::printf("without the tag indexes of migration 15\n");
    }
    // A copy of the very file, pages where they are: the log folded in first.
    const std::string copy = (backend.data_dir() / "copy.db").string();
    SQLite::Database(db_path, SQLite::OPEN_READWRITE, 5000).exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::filesystem::copy_file(db_path, copy);

    Client client(backend);
    const std::string script = (backend.data_dir() / "search.sql").string();
    const std::string output = (backend.data_dir() / "search.out").string();
    header("sqlite3");
    double ours_sum = 0, shell_sum = 0;
    for (const Case& c : cases()) {
        const auto statements = statements_of(c);
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the shell reads it.
        std::ofstream(script) << script_of(statements, "");
        time_shell(copy, script, output);
        const auto rows = sections(output);
        bool truncated = false;
        const auto list = expected_paths(c, statements, rows, truncated);
        // The ratings can only be asked for once the list is known, hence the second shell run. An
        // empty list skips the query.
        const std::string ratings_sql =
            list.empty() ? "" : "SELECT path, rating FROM file_ratings WHERE path IN (" + literals(list) + ")";
        // This fuller script also stays in place for the timed runs, so the shell's time includes
        // looking up the ratings.
        std::ofstream(script) << script_of(statements, ratings_sql);
        time_shell(copy, script, output);
        const auto expected = expected_entries(c, list, sections(output).back());

        const std::string target = "/api/search/metadata?" + query_of(c);
        const auto answer = nlohmann::json::parse(client.call("GET", target).body);
        std::vector<std::pair<std::string, std::optional<std::int64_t>>> got;
        for (const auto& e : answer.at("entries"))
            got.emplace_back(e.at("path"),
                             e.at("rating").is_null() ? std::nullopt : std::optional<std::int64_t>(e.at("rating")));
        // Compares paths, ratings and order. A difference ends the benchmark, as times for a wrong
        // answer would mean nothing.
        if (got != expected || answer.at("truncated") != truncated)
            throw std::runtime_error(c.label + ": the answer differs from the shell's (" + std::to_string(got.size()) +
                                     " entries, expected " + std::to_string(expected.size()) + ")");

        std::vector<double> ours, shell;
        // The two sides take turns, so a slow spell of the machine touches both. The calls above
        // have already warmed the caches.
        for (int run = 0; run < RUNS; ++run) {
            start = Clock::now();
            client.call("GET", target);
            ours.push_back(seconds_since(start));
            // The shell's time includes starting the process and opening the copy; its output goes
            // to /dev/null.
            shell.push_back(time_shell(copy, script));
        }
        const double o = median(ours), s = median(shell);
        ours_sum += o;
        shell_sum += s;
        char name[96];
        std::snprintf(name, sizeof name, "%s (%zu entries%s)", c.label.c_str(), expected.size(),
                      truncated ? ", cut" : "");
        row(name, o, s, "<= 1.2");
    }
    // Adds up the medians, so the slow cases dominate this ratio.
    row("search, sum of the cases", ours_sum, shell_sum, "<= 1.2");
}

} // namespace corvila::bench
