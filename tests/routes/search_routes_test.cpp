// GET /api/search/metadata through the real server, over a small database and a
// temporary tree.
#include "support/files.hpp"
#include "support/route_harness.hpp"
#include "support/temp_dir.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

using namespace corvila::test;
using Json = nlohmann::ordered_json;
namespace stdfs = std::filesystem;

namespace {

// Doubles each quote inside the text, so O'Hara becomes 'O''Hara'. The result is a whole SQL
// literal with its outer quotes, ready to be joined into a statement or a larger SQL expression.
std::string sql_text(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Rows of the metadata tables, with fixed ids and times: the search reads only paths,
// tags, group names, ratings, comment bodies and person ids.
class Rows {
public:
    // Keeps only a reference, so the harness has to outlive this object.
    explicit Rows(RouteHarness& h) : h_(h) {}
    // The path is pasted in as an SQL expression while the tag is quoted here. Callers therefore
    // pass sql_text output, or an expression built on it, as the row with char(0) does; a bare
    // path would break the statement.
    void tag(const std::string& path, const std::string& tag) {
        h_.sql("INSERT INTO file_tags (id, path, tag, created_at) VALUES (" + id() + ", " + path + ", " +
               sql_text(tag) + ", 't')");
    }
    void group(const std::string& path, const std::string& name) {
        h_.sql("INSERT INTO file_groups (path, group_name, updated_at) VALUES (" + path + ", " + sql_text(name) +
               ", 't')");
    }
    void rating(const std::string& path, int stars) {
        h_.sql("INSERT INTO file_ratings (path, rating, updated_at) VALUES (" + path + ", " + std::to_string(stars) +
               ", 't')");
    }
    void comment(const std::string& path, const std::string& body) {
        h_.sql("INSERT INTO file_comments (id, path, author_id, body, created_at) VALUES (" + id() + ", " + path +
               ", " + sql_text(h_.account().id) + ", " + sql_text(body) + ", 't')");
    }
    void indexed(const std::string& path) {
        h_.sql("INSERT INTO indexed_files (path, added_at) VALUES (" + path + ", 't')");
    }
    // Every call takes a fresh id, so one path can carry several people, as both.jpg does with p1
    // and p2. The box and the one-byte embedding only fill their columns.
    void face(const std::string& path, const std::string& person) {
        h_.sql("INSERT INTO faces (id, path, bbox_x, bbox_y, bbox_w, bbox_h, embedding, person_id, detected_at) "
               "VALUES (" +
               id() + ", " + path + ", 0, 0, 1, 1, x'00', " + sql_text(person) + ", 't')");
    }

private:
    // Gives a quoted literal: 'row1', then 'row2'. Tags, comments and faces draw on the same
    // counter, so no id comes twice from one Rows object.
    std::string id() { return "'row" + std::to_string(++next_) + "'"; }
    RouteHarness& h_;
    int next_ = 0;
};

// The defaulted equality compares the names with their order and the flag, so a single EXPECT_EQ
// checks which entries came, how they were sorted and whether the list was cut.
struct Found {
    std::vector<std::string> names; // in answer order
    bool truncated = false;
    friend bool operator==(const Found&, const Found&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, which then
// show the names instead of raw bytes.
void PrintTo(const Found& f, std::ostream* os) {
    *os << testing::PrintToString(f.names) << " truncated " << f.truncated;
}

// at() throws when a key is missing, so an error body or a changed answer shape fails the test
// instead of passing as an empty result.
Found found(const RawResponse& answer) {
    Found out;
    const Json body = Json::parse(answer.body);
    for (const auto& entry : body.at("entries"))
        out.names.push_back(entry.at("name"));
    out.truncated = body.at("truncated");
    return out;
}

// The members are ready before the constructor body runs, so the body can write the files first
// and then the rows that point at them. GoogleTest builds a new fixture for each TEST_F, so every
// test starts from the same tree and tables.
class SearchRoutes : public testing::Test {
protected:
    SearchRoutes() {
        stdfs::create_directories(tree / "a");
        stdfs::create_directories(tree / "dir");
        write_text(tree / "a/Holiday.JPG", "0123456789");
        write_text(tree / "a/Beach.png", "12345");
        write_text(tree / "a/notes.txt", "abc");
        // An empty file, the only one that max_size=0 can find. Its two dots also show that the
        // extension is taken after the last one.
        write_text(tree / "a/b.c.jpg", "");
        write_text(tree / "a/.profile", "p");
        write_text(tree / "a/both.jpg", "bb");
        write_text(tree / "a/x.jpg", "x");
        stdfs::create_directory_symlink(tree / "dir", tree / "link");
        // Exactly 2020-06-01T00:00:00Z, for the inclusive time bounds.
        const struct timespec times[2] = {{1590969600, 0}, {1590969600, 0}};
        ::utimensat(AT_FDCWD, (tree / "a/Holiday.JPG").c_str(), times, 0);

        rows.tag(p("a/Holiday.JPG"), "summer");
        rows.rating(p("a/Holiday.JPG"), 5);
        rows.tag(p("a/Beach.png"), "sea");
        rows.comment(p("a/notes.txt"), "100% sure");
        rows.group(p("a/b.c.jpg"), "Trips");
        // This row alone puts .profile in the universe, which is why min_size=0 lists it although
        // it has no tag, group, rating or comment.
        rows.indexed(p("a/.profile"));
        rows.tag(p("a/both.jpg"), "pair");
        rows.face(p("a/both.jpg"), "p1");
        rows.face(p("a/both.jpg"), "p2");
        rows.face(p("a/x.jpg"), "p1"); // faces only: outside the universe
        rows.tag(p("dir"), "work");
        rows.rating(p("dir"), 3);
        rows.tag(p("link"), "work");
        // Shares the tag of Holiday.JPG, so each summer query also matches a path that has to drop
        // out when the disk is looked at.
        rows.tag(p("gone.jpg"), "summer"); // no file
        // A second stored path for the same folder. It is listed under the name "dir", so
        // dirs_only=true expects "dir" twice: matches are told apart by stored path, not by the
        // folder they lead to.
        rows.tag(p("dir/."), "dotted");
        // Already an SQL literal, hence no sql_text. The root has no last component to use as a
        // name, and neither has the a/.. path below.
        rows.tag("'/'", "root");
        rows.tag(p("a/.."), "root");
        // Builds the path in SQL so that the NUL lands inside the stored text. Read as a C string
        // it would end at notes.txt, a file that exists, so the empty result for tags=nul shows
        // that the path is not cut there.
        rows.tag(sql_text((tree / "a/notes.txt").string()) + " || char(0) || 'x'", "nul");
    }

    // A path below the tree as SQL text.
    std::string p(const std::string& rel) const { return sql_text((tree / rel).string()); }

    // The query goes into the target unchanged, so callers do the percent-encoding themselves.
    RawResponse search(const std::string& query) { return h.call({"GET", "/api/search/metadata?" + query}); }

    // The order of these members matters: tree is initialised from tmp, and rows binds to h.
    // Moving either one above what it uses would read an object that is not yet built.
    TempDir tmp;
    stdfs::path tree = tmp.path();
    RouteHarness h;
    Rows rows{h};
};

struct Case {
    std::string query;
    std::vector<std::string> names;
};

} // namespace

TEST_F(SearchRoutes, FindsByEachFilterInByteOrderOfPath) {
    // Expected names follow the bytes of the whole path, not of the name: everything in a/ comes
    // before dir, and dir before link. Within a/, "H" (0x48) sorts ahead of "b" (0x62), so
    // Holiday.JPG precedes both.jpg. List items are trimmed and empty ones dropped:
    // "%20pair%20,,summer" means pair or summer. Different filters narrow each other, so people=p1
    // with terms=beach finds nothing.
    const std::vector<Case> cases = {
        // Words are alternatives; LIKE folds ASCII case, the name test lower-cases.
        {"terms=summer%20beach", {"Beach.png", "Holiday.JPG"}},
        {"terms=SUMMER", {"Holiday.JPG"}},
        {"terms=hOLIDAY", {"Holiday.JPG"}},
        {"terms=%C2%A0%20sea%E3%80%80", {"Beach.png"}},
        // A name outside the universe is never found; faces do not put it in.
        {"terms=x.jpg", {}},
        // The word goes into LIKE as typed: "_" is any one character there, but literal
        // in the name test.
        {"terms=100%25", {"notes.txt"}},
        {"terms=1_0", {"notes.txt"}},
        {"terms=b_c", {}},
        {"terms=b.c", {"b.c.jpg"}},
        {"terms=Work", {"dir", "link"}},
        {"tags=Work", {}},
        {"tags=work", {"dir", "link"}},
        {"tags=%20pair%20,,summer", {"Holiday.JPG", "both.jpg"}},
        {"groups=Trips", {"b.c.jpg"}},
        {"groups=trips", {}},
        {"ratings=5,x", {"Holiday.JPG"}},
        {"ratings=%2B3,%205,9", {"Holiday.JPG", "dir"}},
        {"min_rating=4", {"Holiday.JPG"}},
        {"min_rating=-3", {"Holiday.JPG", "dir"}},
        {"people=p1", {"both.jpg", "x.jpg"}},
        {"people=p2,p1&people_all=true", {"both.jpg"}},
        {"people=p1,nobody&people_all=true", {}},
        {"people=p1&terms=beach", {}},
        {"people=p1&tags=pair", {"both.jpg"}},
        // Extensions: lower-cased both sides, the last dot, no dot-files, no dotted items.
        {"extensions=JPG", {"Holiday.JPG", "b.c.jpg", "both.jpg"}},
        {"extensions=%20png%20,txt", {"Beach.png", "notes.txt"}},
        {"extensions=.jpg", {}},
        {"extensions=profile", {}},
        {"extensions=jpg&tags=summer,sea", {"Holiday.JPG"}},
        // Folders: links followed, sizes 0; a size bound leaves them out.
        {"dirs_only=true", {"dir", "dir", "link"}},
        {"dirs_only=true&extensions=jpg", {"dir", "dir", "link"}},
        {"dirs_only=true&min_size=1", {}},
        {"min_size=0", {".profile", "Beach.png", "Holiday.JPG", "b.c.jpg", "both.jpg", "notes.txt"}},
        {"min_size=3&max_size=%2B5", {"Beach.png", "notes.txt"}},
        {"max_size=0", {"b.c.jpg"}},
        // Time bounds are inclusive to the nanosecond, in any offset.
        {"tags=summer&modified_after=2020-06-01T00:00:00Z&modified_before=2020-06-01T02:00:00%2B02:00",
         {"Holiday.JPG"}},
        {"tags=summer&modified_after=2020-06-01T00:00:00.000000001Z", {}},
        {"tags=summer&modified_before=2020-05-31%2023:59:59.999999999z", {}},
        {"tags=summer&modified_after=yesterday", {"Holiday.JPG"}},
        {"modified_before=2020-06-01t00:00:00Z", {"Holiday.JPG"}},
        // No name, or a NUL in the stored path: dropped, no error.
        {"tags=root", {}},
        {"tags=nul", {}},
        {"tags=dotted", {"dir"}},
    };
    for (const auto& [query, names] : cases) {
        const auto answer = search(query);
        // Stops at the first refused query, because found() would throw on an error body. The
        // query is streamed into the message since the loop sets no trace.
        ASSERT_EQ(answer.status, 200) << query << ": " << answer.body;
        EXPECT_EQ(found(answer), (Found{names, false})) << query;
    }
}

TEST_F(SearchRoutes, EntriesCarryTheFileStatusAndTheRating) {
    // Three rows reach the answer: Holiday.JPG, dir and link, in that order. The fourth match,
    // gone.jpg, has no file. The fixed indexes below rely on this, so the size is asserted first.
    const Json body = Json::parse(search("tags=summer,work").body);
    ASSERT_EQ(body.at("entries").size(), 3u) << body.dump();
    const Json& file = body["entries"][0];
    EXPECT_EQ(file.at("name"), "Holiday.JPG");
    EXPECT_EQ(file.at("path"), (tree / "a/Holiday.JPG").string());
    EXPECT_EQ(file.at("is_dir"), false);
    EXPECT_EQ(file.at("size"), 10);
    EXPECT_EQ(file.at("modified_at"), "2020-06-01T00:00:00+00:00");
    EXPECT_EQ(file.at("rating"), 5);
    const Json& link = body["entries"][2];
    EXPECT_EQ(link.at("name"), "link");
    // The status is that of the folder the link leads to.
    EXPECT_EQ(link.at("is_dir"), true);
    EXPECT_EQ(link.at("size"), 0);
    // The rating goes by the stored path: dir has 3 stars, but its link has no rating row of its
    // own and so gets null.
    EXPECT_TRUE(link.at("rating").is_null());
    // ordered_json keeps keys in the order they were parsed, so this comparison fixes the order of
    // the fields as well as their names. The value of created_at is left out because the test does
    // not set it.
    std::vector<std::string> keys;
    for (const auto& [key, value] : file.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "path", "is_dir", "size", "created_at", "modified_at", "rating"}));
    EXPECT_EQ(search("tags=none").body, R"({"entries":[],"truncated":false})");
}

TEST_F(SearchRoutes, RefusesQueriesWithoutAFilterAndMisfitsOfTheReader) {
    const Expect no_filter{400, R"({"error":"at least one search filter is required"})"};
    const std::string misfit = "Failed to deserialize query string: ";
    // List items and times that cannot be read are dropped, so a query holding nothing else counts
    // as having no filter: "x,y,1.5" has no whole number, and month 13 does not exist. Single
    // numbers and flags are stricter and answer 400. The value 18446744073709551616 is 2^64, one
    // more than an unsigned 64-bit integer can hold. people_all only modifies people and is no
    // filter by itself.
    h.expect_cases({
        {{"GET", "/api/search/metadata"}, no_filter},
        {{"GET", "/api/search/metadata?people_all=true"}, no_filter},
        {{"GET", "/api/search/metadata?tags=,,&groups=%20,&people=&extensions=,"}, no_filter},
        {{"GET", "/api/search/metadata?terms=%20%09"}, no_filter},
        {{"GET", "/api/search/metadata?ratings=x,y,1.5"}, no_filter},
        {{"GET", "/api/search/metadata?modified_after=2020-13-01T00:00:00Z"}, no_filter},
        {{"GET", "/api/search/metadata?unknown=1"}, no_filter},
        {{"GET", "/api/search/metadata?min_rating=x"}, {400, misfit + "invalid digit found in string"}},
        {{"GET", "/api/search/metadata?min_size=-1"}, {400, misfit + "invalid digit found in string"}},
        {{"GET", "/api/search/metadata?max_size=18446744073709551616"},
         {400, misfit + "number too large to fit in target type"}},
        {{"GET", "/api/search/metadata?dirs_only=1"}, {400, misfit + "provided string was not `true` or `false`"}},
        {{"GET", "/api/search/metadata?tags=a&tags=b"}, {400, misfit + "duplicate field `tags`"}},
    });
    // The session check comes first.
    h.expect_cases(
        {{{"GET", "/api/search/metadata?min_rating=x"}, {401, R"({"error":"missing authorization header"})"}}}, "");
}

TEST_F(SearchRoutes, WritesNothing) {
    // data_version moves when another connection commits.
    SQLite::Database db((h.backend().data_dir() / "data.db").string(), SQLite::OPEN_READONLY);
    // SQLite's data_version only has meaning when compared on one connection, so both readings go
    // through the same db object.
    const auto version = [&db] { return db.execAndGet("PRAGMA data_version").getInt64(); };
    const auto before = version();
    // A refused query would leave the database untouched too, so each status must be 200 for the
    // final comparison to mean anything.
    for (const char* query : {"terms=summer%20x&min_size=0", "dirs_only=true", "people=p1&ratings=5"})
        ASSERT_EQ(search(query).status, 200) << query;
    EXPECT_EQ(version(), before);
}

// More than 1000 matches: cut before the disk is looked at, so a deleted file still
// counts and the answer may hold fewer than 1000.
TEST(SearchLimit, CutsAtAThousandInByteOrderBeforeTheFileChecks) {
    TempDir tmp;
    RouteHarness h;
    std::vector<std::string> names;
    // Runs to 1000 inclusive and so makes 1001 names, one above the limit: b0000 to b0499, then
    // A0500 to A1000. The lower-case names are made first, so creation order differs from byte
    // order.
    for (int i = 0; i <= 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%04d", i < 500 ? 'b' : 'A', i);
        names.push_back(name);
        write_text(tmp / name, "");
    }
    // Deletes b0007 from the disk only; its row is still inserted below and still takes up one of
    // the 1000 places.
    stdfs::remove(tmp / names[7]);
    // Inserts the same 1001 paths in one statement. The printf pattern and the CASE have to match
    // the C++ loop above, or rows and files would no longer pair up.
    h.sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
          "INSERT INTO file_tags (id, path, tag, created_at) SELECT 'id' || i, " +
          sql_text(tmp.path().string() + "/") +
          " || printf('%s%04d', CASE WHEN i < 500 THEN 'b' ELSE 'A' END, i), 'many', 't' FROM n");
    const Found result = found(h.call({"GET", "/api/search/metadata?tags=many"}));
    // Upper case first: "A0500".."A1000", then "b0000".."b0498" (one more was cut).
    std::vector<std::string> expected(names.begin() + 500, names.end());
    // The 501 "A" names leave room for 499 "b" names, b0000 to b0498. Without b0007 that makes 999
    // expected entries.
    for (int i = 0; i < 499; ++i)
        if (i != 7) expected.push_back(names[i]);
    EXPECT_EQ(result, (Found{expected, true}));

    // Exactly 1000 matches, one of them deleted, is not a cut.
    h.sql("DELETE FROM file_tags WHERE path = " + sql_text((tmp / names[499]).string()));
    // With the row of b0499 gone, 1000 rows remain. The names are the same 999 as before, and only
    // the flag changes.
    EXPECT_EQ(found(h.call({"GET", "/api/search/metadata?tags=many"})), (Found{expected, false}));
}

// With no filter but extensions or the folder test, the first paths of the universe in
// byte order are taken from all five tables at once, a path in several tables once.
TEST(SearchLimit, TheUniversesFirstPathsComeFromEveryTableInByteOrder) {
    TempDir tmp;
    RouteHarness h;
    std::vector<std::string> jpg, png;
    // Every fourth file is a png, giving 400 png and 1200 jpg names. The four padded digits make
    // numeric order and byte order agree.
    for (int i = 0; i < 1600; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.%s", i, i % 4 ? "jpg" : "png");
        write_text(tmp / name, "");
        (i % 4 ? jpg : png).push_back(name);
    }
    const std::string rows = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1599) ";
    const std::string path =
        sql_text(tmp.path().string() + "/") + " || printf('f%04d.%s', i, CASE WHEN i % 4 THEN 'jpg' ELSE 'png' END)";
    // The remainder of i by 5 picks one of the five tables, so every path is in at least one. The
    // tests by 7 and 11 add overlaps: 77 is in ratings (77 % 5 = 2), in tags and in indexed_files,
    // yet has to be counted once.
    h.sql(rows + "INSERT INTO file_tags (id, path, tag, created_at) SELECT i, " + path +
          ", 't', 't' FROM n WHERE i % 5 = 0 OR i % 7 = 0");
    h.sql(rows + "INSERT INTO file_groups (path, group_name, updated_at) SELECT " + path +
          ", 'g', 't' FROM n WHERE i % 5 = 1");
    h.sql(rows + "INSERT INTO file_ratings (path, rating, updated_at) SELECT " + path +
          ", 1, 't' FROM n WHERE i % 5 = 2");
    h.sql(rows + "INSERT INTO file_comments (id, path, author_id, body, created_at) SELECT i, " + path + ", " +
          sql_text(h.account().id) + ", 'c', 't' FROM n WHERE i % 5 = 3");
    h.sql(rows + "INSERT INTO indexed_files (path, added_at) SELECT " + path +
          ", 't' FROM n WHERE i % 5 = 4 OR i % 11 = 0");
    // The thousandth jpg is f1333.jpg, as each block of four numbers holds three of them. The
    // other 200 are cut.
    const std::vector<std::string> first_jpg(jpg.begin(), jpg.begin() + 1000);
    const auto search = [&h](const std::string& query) {
        return found(h.call({"GET", "/api/search/metadata?" + query}));
    };
    EXPECT_EQ(search("extensions=jpg"), (Found{first_jpg, true}));
    // The 400 png names reach up to f1596, far beyond the first 1000 paths of the universe.
    // Finding them all, uncut, shows that extensions are applied before the limit.
    EXPECT_EQ(search("extensions=png,gif"), (Found{png, false}));
    // The folder test needs the disk and so comes after the cut: the first 1000 paths are taken,
    // none is a folder, and the answer is empty but marked as truncated.
    EXPECT_EQ(search("dirs_only=true"), (Found{{}, true}));
    // Compares the names alone and leaves the truncated flag open.
    EXPECT_EQ(search("min_size=0&extensions=png").names, png);
}

// A list longer than SQLite's parameter limit runs in chunks, with the same result.
TEST(SearchLimit, ListsLongerThanTheParameterLimitAreUnited) {
    TempDir tmp;
    RouteHarness h;
    write_text(tmp / "first", "");
    write_text(tmp / "last", "");
    // The only two rows carry the first and the last tag of the list, so losing the chunk at
    // either end would lose a name.
    h.sql("INSERT INTO file_tags (id, path, tag, created_at) VALUES ('1', " + sql_text((tmp / "first").string()) +
          ", 't00000', 't'), ('2', " + sql_text((tmp / "last").string()) + ", 't39999', 't')");
    std::string tags;
    // Makes "t00000,t00001,...,t39999". At seven characters an item, less the first comma, the
    // list is 279,999 characters long, so the server must accept a very long request target as
    // well.
    for (int i = 0; i < 40'000; ++i) {
        char item[16];
        std::snprintf(item, sizeof item, "%st%05d", i ? "," : "", i);
        tags += item;
    }
    const auto answer = h.call({"GET", "/api/search/metadata?tags=" + tags});
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    EXPECT_EQ(found(answer), (Found{{"first", "last"}, false}));
}
