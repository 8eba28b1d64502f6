// The tool frame: argument readers, result texts, the batched metadata lookup, the
// acting account and the error wording.
#include "auth/auth_db.hpp"
#include "error/app_error.hpp"
#include "fs/disks/home_env.hpp"
#include "http/status.hpp"
#include "mcp/batch_metadata.hpp"
#include "mcp/error_text.hpp"
#include "mcp/tool_args.hpp"
#include "mcp/tool_frame.hpp"
#include "mcp/tool_text.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

using namespace corvila;
using namespace corvila::mcp;
using Json = nlohmann::ordered_json;

namespace {

// The failure text of a reader, or "" when it did not fail.
std::string failure_of(const std::function<void()>& read) {
    // Only AppError is turned into text. Any other exception passes through and fails the test
    // instead of being compared as a message.
    try {
        read();
    } catch (const AppError& e) {
        return setup_error_text(e);
    }
    return "";
}

TEST(ToolArgs, TextAndRequired) {
    // The value under "a" ends in a no-break space, so the trimming has to cover more than ASCII
    // blanks.
    const Json args = Json::parse(R"({"a":"  word\u00a0 ","blank":" \t","n":5,"path":"x"})");
    EXPECT_EQ(text_arg(args, "a"), "word");
    // A value that is blank after trimming counts as absent, and so does a number, which is not
    // converted to text. required_arg builds on the same reading and gives one message for all
    // these cases.
    EXPECT_EQ(text_arg(args, "blank"), std::nullopt);
    EXPECT_EQ(text_arg(args, "n"), std::nullopt);
    EXPECT_EQ(text_arg(args, "missing"), std::nullopt);
    // Arguments that are not an object yield nothing, and the name "0" must not be taken as an
    // index into the array.
    EXPECT_EQ(text_arg(Json::array({"a"}), "0"), std::nullopt);
    EXPECT_EQ(failure_of([&] { required_arg(args, "n"); }), "`n` is required");
    EXPECT_EQ(failure_of([&] { required_arg(args, "blank"); }), "`blank` is required");
}

TEST(ToolArgs, PathsAgainstHome) {
    test::HomeEnv home;
    // The trailing slash in HOME is deliberate: "~" must come out without it, and "~/Documents/"
    // without a doubled slash.
    home.set("/Users/ana/");
    // Only trailing slashes are removed. Inner double slashes and ".." stay as given, and "///"
    // shrinks to "/" rather than to nothing. A "~" counts as the home folder only when it stands
    // alone or a slash follows, so "~ana/x" is refused as relative.
    const std::pair<const char*, const char*> cases[] = {
        {"~", "/Users/ana"},
        {"~/", "/Users/ana"},
        {"~/Documents/", "/Users/ana/Documents"},
        {"///", "/"},
        {"/a//b/../c/", "/a//b/../c"},
        {"docs/a.txt", "`path` must be an absolute path (got \"docs/a.txt\")"},
        {"~ana/x", "`path` must be an absolute path (got \"~ana/x\")"},
    };
    for (const auto& [given, expected] : cases) {
        // Each path is wrapped in spaces, so the rows also show that trimming comes first: the
        // refusals quote the path without them.
        const Json args = {{"path", std::string(" ") + given + " "}};
        std::string got;
        const std::string failure = failure_of([&] { got = path_arg(args); });
        // One column serves both outcomes: a failure text replaces the path, so a refused path
        // cannot pass as a result.
        EXPECT_EQ(failure.empty() ? got : failure, expected) << given;
    }
    EXPECT_EQ(failure_of([] { path_arg(Json{{"path", 5}}); }), "`path` is required");
    // From here HOME is missing. A "~" path then fails as a server error, not as a bad argument.
    home.unset();
    EXPECT_EQ(failure_of([] {
                  path_arg(Json{{"path", "~/x"}});
              }),
              "server error: HOME environment variable is not set");
    EXPECT_EQ(failure_of([] { path_arg(Json{{"path", "/x"}}); }), ""); // HOME only read for "~"
}

TEST(ToolArgs, Numbers) {
    // nlohmann's reading of each text decides what counts as an integer.
    struct Case {
        const char* json;
        std::uint64_t limit; // int_arg(default 100, maximum 1000)
        std::optional<std::uint64_t> u64;
        std::optional<std::int64_t> i64;
    };
    // int_arg raises 0 to 1 and lowers 5000 to 1000, but a value it cannot read as unsigned, such
    // as -3 or "10", gives the default of 100. 2^63 - 1 fits both 64-bit readers, 2^63 only the
    // unsigned one and -2^63 only the signed one. 2^64 fits neither, because the parser turns it
    // into a floating-point number.
    const Case cases[] = {
        {"0", 1, 0, 0},
        {"7", 7, 7, 7},
        {"5000", 1000, 5000, 5000},
        {"-3", 100, std::nullopt, -3},
        {"2.5", 100, std::nullopt, std::nullopt},
        {"5.0", 100, std::nullopt, std::nullopt},
        {"1e3", 100, std::nullopt, std::nullopt},
        {"\"10\"", 100, std::nullopt, std::nullopt},
        {"true", 100, std::nullopt, std::nullopt},
        {"9223372036854775807", 1000, 9223372036854775807ULL, 9223372036854775807LL},
        {"9223372036854775808", 1000, 9223372036854775808ULL, std::nullopt},
        {"-9223372036854775808", 100, std::nullopt, INT64_MIN},
        {"18446744073709551616", 100, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The value goes through the parser as text, since the parser chooses between signed,
        // unsigned and floating point. A C++ literal would bring its own type and skip that
        // choice.
        const Json args = Json::parse(std::string(R"({"v":)") + c.json + "}");
        EXPECT_EQ(int_arg(args, "v", 100, 1000), c.limit) << c.json;
        EXPECT_EQ(u64_arg(args, "v"), c.u64) << c.json;
        EXPECT_EQ(i64_arg(args, "v"), c.i64) << c.json;
    }
    EXPECT_EQ(int_arg(Json::object(), "v", 100, 1000), 100u);
    EXPECT_EQ(bool_arg(Json{{"b", false}}, "b"), false);
    // A number is not read as a boolean, so 1 is absent rather than true.
    EXPECT_EQ(bool_arg(Json{{"b", 1}}, "b"), std::nullopt);
}

TEST(ToolArgs, Lists) {
    const Json args = Json::parse(R"({"arr":["a"," b ","",7,2.5,true,null,["x"],"a",-2,18446744073709551615],
                                      "str":"x, ,y,","none":5})");
    // Strings are trimmed and empty ones dropped, and integers become text if they fit in a signed
    // 64-bit value, so -2 stays and 18446744073709551615 goes. Fractions, booleans, null and
    // nested arrays are skipped without an error. Order is kept, and the second "a" is not merged
    // with the first.
    EXPECT_EQ(string_list_arg(args, "arr"), (std::vector<std::string>{"a", "b", "7", "a", "-2"}));
    // A plain string is split at commas and each piece trimmed, so the blank piece and the one
    // after the last comma vanish.
    EXPECT_EQ(string_list_arg(args, "str"), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(string_list_arg(args, "none").empty());
    EXPECT_EQ(join_list({"a", "b"}), "a,b");
    // An empty list joins to no value at all, which a caller can tell apart from an empty string.
    EXPECT_EQ(join_list({}), std::nullopt);
}

TEST(ToolArgs, DatesAndPeopleMatch) {
    const std::string time_error = "`d` must be a date (YYYY-MM-DD) or an RFC 3339 time";
    const std::string date_error = "`d` must be a date (YYYY-MM-DD)";
    struct Case {
        const char* given;
        std::string date_or_time; // value or failure text
        std::string date;
    };
    // Both readers check the whole text: 30 February fails although its form is right, and hour 25
    // fails even for date_arg, which would only use the day. The offset is not applied when the
    // day is taken: 23:30 at -05:00 is already 4 February in UTC, yet the result is 3 February.
    const Case cases[] = {
        {"2024-02-03", "2024-02-03T00:00:00Z", "2024-02-03"},
        {"2024-02-03T10:00:00+02:00", "2024-02-03T10:00:00+02:00", "2024-02-03"},
        {"2024-02-03T23:30:00-05:00", "2024-02-03T23:30:00-05:00", "2024-02-03"}, // the date as written
        {"2024-02-30", time_error, date_error},
        {"2024-02-03T25:00:00Z", time_error, date_error},
        {"yesterday", time_error, date_error},
    };
    for (const auto& c : cases) {
        const Json args = {{"d", c.given}};
        std::optional<std::string> got;
        std::string failure = failure_of([&] { got = date_or_time_arg(args, "d"); });
        EXPECT_EQ(failure.empty() ? got.value_or("none") : failure, c.date_or_time) << c.given;
        failure = failure_of([&] { got = date_arg(args, "d"); });
        EXPECT_EQ(failure.empty() ? got.value_or("none") : failure, c.date) << c.given;
    }
    // A blank date counts as not given, so it raises no error.
    EXPECT_EQ(date_arg(Json{{"d", " "}}, "d"), std::nullopt);

    // A missing value means any. Spaces around the word are trimmed, but its case must match, so
    // "ALL" is refused and quoted back.
    EXPECT_EQ(people_match_arg(Json::object()), PeopleMatch::any);
    EXPECT_EQ(people_match_arg(Json{{"people_match", " all "}}), PeopleMatch::all);
    EXPECT_EQ(failure_of([] {
                  people_match_arg(Json{{"people_match", "ALL"}});
              }),
              "people_match is \"any\" or \"all\" (got \"ALL\")");
}

TEST(ToolText, SizesStarsAndTimes) {
    // The unit is chosen before rounding: 1048575 is below 1 MB, so it stays in KB and rounds up
    // to 1024.0. The value 1280 is exactly 1.25 KB, a tie that goes to the even digit, 1.2. TB is
    // the last unit, so larger sizes only grow in number, up to 16777216.0 for the 64-bit maximum.
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {8388608, "8.0 MB"},
        {2516582, "2.4 MB"},
        {1ULL << 40, "1.0 TB"},
        {1ULL << 51, "2048.0 TB"},
        {UINT64_MAX, "16777216.0 TB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(human_size(bytes), text) << bytes;
    // Ratings above 5 are held at five stars, and zero or a negative one gives an empty text.
    EXPECT_EQ(stars(7), "★★★★★");
    EXPECT_EQ(stars(2), "★★");
    EXPECT_EQ(stars(0), "");
    EXPECT_EQ(stars(-1), "");
    EXPECT_EQ(short_time(std::nullopt), "unknown");
    EXPECT_EQ(short_time("2024-05-01T10:20:30.5+00:00"), "2024-05-01 10:20");
    // A text too short to hold minutes comes back unchanged, with its "T" still in place.
    EXPECT_EQ(short_time("2024-05-01T1"), "2024-05-01T1");
}

TEST(ToolText, TruncationCountsBytesAndKeepsCharactersWhole) {
    const std::string note = "\n\n[… cut off - ";
    // 99998 bytes, then "€" (3 bytes) across the limit: 100001 bytes.
    const std::string text = std::string(99998, 'a') + "€";
    // The limit would keep one byte of the "€", so the cut moves back to its start and all 3 of
    // its bytes count as removed. The note is added on top of the limit, so a cut result can be
    // longer than it. A text of exactly the limit gets no note.
    EXPECT_EQ(truncate_text(text, 100000), std::string(99998, 'a') + note + "3 more characters]");
    EXPECT_EQ(truncate_text(std::string(100000, 'a'), 100000), std::string(100000, 'a'));
    EXPECT_EQ(truncate_text("ab", 1), "a" + note + "1 more characters]");
    // When not even the first character fits, only the note remains.
    EXPECT_EQ(truncate_text("€", 2), note + "3 more characters]");
}

TEST(ToolText, EntryLines) {
    const TagMap tags = {{"/p/holiday.jpg", {"beach", "family"}}};
    // The maps are keyed by full path, while the label is passed separately, so a short name and a
    // full path both find their data. The rating of 9 shows that the line uses the same cap of
    // five stars.
    const RatingMap ratings = {{"/p/holiday.jpg", 4}, {"/p/dir", 9}};
    EXPECT_EQ(entry_line("holiday.jpg", false, 2516582, "2024-05-01T10:20:30+00:00", "/p/holiday.jpg", tags, ratings),
              "- holiday.jpg (2.4 MB, modified 2024-05-01 10:20) ★★★★ [tags: beach, family]");
    // A folder gets a slash after its label and the word folder in place of its 4096 bytes. Having
    // no tags, it has no empty bracket either.
    EXPECT_EQ(entry_line("/p/dir", true, 4096, std::nullopt, "/p/dir", tags, ratings),
              "- /p/dir/ (folder, modified unknown) ★★★★★");
}

TEST(ErrorText, KindsAndRelayedAnswers) {
    // Only internal errors carry the "server error:" prefix. A not-found message passes unchanged,
    // and a relayed answer becomes its status line followed by its body as compact JSON.
    EXPECT_EQ(setup_error_text(AppError::internal("disk I/O error")), "server error: disk I/O error");
    EXPECT_EQ(setup_error_text(AppError::not_found("resource not found")), "resource not found");
    EXPECT_EQ(setup_error_text(AppError::relayed(503, Json{{"error", "x"}})),
              R"(503 Service Unavailable: {"error":"x"})");
    EXPECT_EQ(setup_error_text(AppError::relayed(499, Json::array())), "499 <unknown status code>: []");
}

TEST(ReasonPhrases, ClassicTextsOfRegisteredCodes) {
    // The wording of 413 and 422 is fixed here because newer HTTP texts name both differently.
    // Codes without a registered phrase get a placeholder after the number, so the text is not
    // left empty.
    const std::pair<int, const char*> cases[] = {
        {413, "413 Payload Too Large"}, {418, "418 I'm a teapot"},          {422, "422 Unprocessable Entity"},
        {425, "425 Too Early"},         {444, "444 <unknown status code>"}, {599, "599 <unknown status code>"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(http::status_text(code), text);
}

// Runs tools directly for the user id u1 and waits for each answer on the fixture's io. No account
// is created here, so a test that needs one has to add it first.
class Frame : public test::AuthDb {
protected:
    ToolResult call(const std::string& name, Json args = Json::object()) {
        return io.run(call_tool(*state, "u1", name, std::move(args)));
    }
};

TEST_F(Frame, NamesMatchByteForByte) {
    // Names are neither trimmed nor changed in case, and the refusal repeats them exactly, which
    // explains the double space in the second row. In the last row the missing argument is
    // reported although there is no account either.
    const std::pair<std::string, ToolResult> cases[] = {
        {"List_Locations", {"unknown tool: List_Locations", true}},
        {" list_locations", {"unknown tool:  list_locations", true}},
        {"", {"unknown tool: ", true}},
        // Catalogue names reach their bodies: here without an account or a window.
        {"list_locations", {"the token's account no longer exists", true}},
        {"set_tab_view", {"`view` is required", true}},
    };
    for (const auto& [name, expected] : cases) {
        const ToolResult got = call(name);
        EXPECT_EQ(got.text, expected.text) << name;
        EXPECT_EQ(got.is_error, expected.is_error) << name;
    }
}

TEST_F(Frame, ActingClaimsReadTheAccountAfresh) {
    add_user("u1", "ana");
    const auth::Claims claims = io.run(acting_claims(*state, "u1"));
    EXPECT_EQ(claims.sub, "u1");
    EXPECT_EQ(claims.username, "ana");
    // The same id has just been resolved, so claims remembered from the first call would still
    // succeed. Deleting the row shows that each call reads the table again.
    with([](db::Connection& c) { return c.execute("DELETE FROM users WHERE id = 'u1'"); });
    EXPECT_EQ(failure_of([&] { io.run(acting_claims(*state, "u1")); }), "the token's account no longer exists");
}

TEST_F(Frame, EnsureExistsFollowsLinks) {
    std::filesystem::create_directory(dir / "d");
    std::filesystem::create_symlink(dir / "d", dir / "good");
    // The target is never created, so the link itself exists but leads nowhere. It has to count as
    // missing, and the message names the link, not its target.
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_EQ(failure_of([&] { io.run(ensure_exists((dir / "good").string())); }), "");
    const std::string dangling = (dir / "dangling").string();
    EXPECT_EQ(failure_of([&] { io.run(ensure_exists(dangling)); }), "nothing at " + dangling);
}

// The signature is the one SQLite requires for a trace callback. The second argument is the
// pointer given at registration, here the test's counter.
int count_statements(unsigned, void* counter, void*, void*) {
    ++*static_cast<int*>(counter);
    return 0;
}

TEST_F(Frame, BatchMetadataInChunksOf500) {
    // 1001 paths make two full chunks and one with a single path. The rows below sit at 3, 999 and
    // 1000, one in each chunk, so a result lost when the chunks are merged would show.
    std::vector<std::string> paths;
    for (int i = 0; i < 1001; ++i)
        paths.push_back("/f/" + std::to_string(i));
    with([&](db::Connection& c) {
        // The newer tag is inserted first. The expected order is old, then new, so it has to come
        // from created_at and not from the order of insertion.
        c.execute("INSERT INTO file_tags (id, path, tag, created_at) VALUES ('t1', '/f/1000', 'new', "
                  "'2026-02-01T00:00:00Z')");
        c.execute("INSERT INTO file_tags (id, path, tag, created_at) VALUES ('t2', '/f/1000', 'old', "
                  "'2026-01-01T00:00:00Z')");
        c.execute(
            "INSERT INTO file_tags (id, path, tag, created_at) VALUES ('t3', '/f/3', 'x', '2026-01-01T00:00:00Z')");
        c.execute("INSERT INTO file_ratings (path, rating, updated_at) VALUES ('/f/999', 4, '2026-01-01T00:00:00Z')");
        return 0;
    });
    int statements = 0;
    const PathMetadata got = with([&](db::Connection& c) {
        // Tracing starts after the inserts, so they are not counted.
        sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, &count_statements, &statements);
        PathMetadata out = read_batch_metadata(c, paths);
        // The connection must not keep a pointer to the local counter, so tracing is switched off
        // before the lambda returns it.
        sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
        return out;
    });
    EXPECT_EQ(statements, 6); // 500, 500 and 1 placeholders, tags then ratings each
    // Paths without rows get no entry at all, so a lookup in these maps has to expect a missing
    // key.
    EXPECT_EQ(got.tags, (TagMap{{"/f/1000", {"old", "new"}}, {"/f/3", {"x"}}}));
    EXPECT_EQ(got.ratings, (RatingMap{{"/f/999", 4}}));
    EXPECT_TRUE(io.run(batch_metadata(*pool, {})).tags.empty());
}

} // namespace
