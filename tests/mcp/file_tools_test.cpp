// The file tools over the fixture HOME: exact texts, the account checks' places, and the
// text reading limits.
#include "mcp/tools_fixture.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace corvila;
using namespace corvila::test;

namespace {

// The two suffixes differ in who supplies the size: the first is the whole bracket of a one-byte
// file, the second starts after the size, so an expectation writes "(1.5 KB" or "(folder" itself.
// Both hold only while the entry's modification time is the fixture's fixed one.
const std::string T = " (1 B, modified 2024-05-01 10:20)";
const std::string M = ", modified 2024-05-01 10:20)";

// Several rows pair tools that see the same entry differently. The listing shows link as a 4 B
// file, while get_file_info and read_text_file follow it to a folder. Photos lists 0 files and 1
// hidden item, yet get_file_info counts that hidden file as 1 file. For dates, s1536.txt at 10:20
// on 2024-05-01 lies after that day's midnight, so modified_after finds it and modified_before
// with the same date does not.
TEST_F(ToolsTest, FileToolsGoldenTexts) {
    write_text(home / "a b" / "lines.txt", "one\r\ntwo\n\xFFthree\nfour");
    // Creating a file inside a folder updates the folder's modification time, so the fixed time
    // has to be set after the write. In the other order the "a b/" row of the first listing would
    // show the current time.
    set_fixed_time(home / "a b");
    // The block for a path with no tags, rating, group or bookmark. It starts with its own blank
    // line because the rows append it directly to the last line of the details.
    const std::string file_metadata = "\n\nCorvila metadata:\ntags: none\nrating: none\ngroup: none\nbookmarked: no";
    // Each row gives the tool, its JSON arguments, the exact text and, for a refusal, true. The
    // page range is offset + 1 to offset + entries shown, so offset 10 with nothing left reads
    // 11-10. The largest 64-bit offset must print a start one above it, which no longer fits in 64
    // bits. A limit of 0 is raised to 1. With 5 files, offset 2 and limit 2 end at 4 and ask for
    // more, while limit 3 ends at 5 and does not.
    expect_cases({
        // Listing: folders first, hidden entries counted, tags and ratings of the page.
        {"list_directory", R"({"path":"~/"})",
         "{home}: 3 folder(s), 7 file(s), 1 hidden item(s) not shown.\n\n"
         "- a b/ (folder" +
             M + "\n- Docs/ (folder" + M + "\n- Photos/ (folder" + M + "\n- empty.txt (0 B" + M + "\n- fifo (0 B" + M +
             "\n- link (4 B" + M + "\n- s1023.txt (1023 B" + M + " ★★★★ [tags: a, c]\n- s1048575.txt (1024.0 KB" + M +
             "\n- s1536.txt (1.5 KB" + M + " ★★★ [tags: b, a]\n- utf16.txt (6 B" + M},
        {"list_directory", R"({"path":"{home}/Photos"})",
         "{home}/Photos: 0 folder(s), 0 file(s), 1 hidden item(s) not shown.\n\nThe folder is empty."},
        {"list_directory", R"({"path":"{home}/Photos","include_hidden":true})",
         "{home}/Photos: 0 folder(s), 1 file(s), 1 hidden item(s) included.\n\n- .DS_Store (0 B" + M},
        // Paging never wraps and the note only asks for more when there is more.
        {"list_directory", R"({"path":"~/Docs","offset":10})",
         "{home}/Docs: 0 folder(s), 5 file(s). Showing 11-10.\n\n"},
        {"list_directory", R"({"path":"~/Docs","offset":2,"limit":2})",
         "{home}/Docs: 0 folder(s), 5 file(s). Showing 3-4 - pass offset: 4 for more.\n\n- d3.txt" + T + "\n- d4.txt" +
             T},
        {"list_directory", R"({"path":"~/Docs","offset":2,"limit":3})",
         "{home}/Docs: 0 folder(s), 5 file(s). Showing 3-5.\n\n- d3.txt" + T + "\n- d4.txt" + T + "\n- d5.txt" + T},
        {"list_directory", R"({"path":"~/Docs","limit":0})",
         "{home}/Docs: 0 folder(s), 5 file(s). Showing 1-1 - pass offset: 1 for more.\n\n- d1.txt" + T},
        {"list_directory", R"({"path":"~/Docs","offset":18446744073709551615})",
         "{home}/Docs: 0 folder(s), 5 file(s). Showing 18446744073709551616-18446744073709551615.\n\n"},
        {"list_directory", R"({"path":"~/s1023.txt"})", "not a directory: {home}/s1023.txt", true},
        {"list_directory", R"({"path":"~/nope"})", "path not found: {home}/nope", true},
        {"list_directory", R"({"path":"Docs"})", "`path` must be an absolute path (got \"Docs\")", true},
        {"list_directory", R"(["~/"])", "`path` is required", true},

        // Name search: full paths as labels; a bare date is midnight UTC.
        {"search_files", R"({"path":"~","query":"1536"})",
         "1 result(s) in {home} for \"1536\":\n\n- {home}/s1536.txt (1.5 KB" + M + " ★★★ [tags: b, a]"},
        {"search_files", R"({"path":"~","query":"1536","modified_after":"2024-05-01","extensions":["TXT"]})",
         "1 result(s) in {home} for \"1536\":\n\n- {home}/s1536.txt (1.5 KB" + M + " ★★★ [tags: b, a]"},
        {"search_files", R"({"path":"~","query":"1536","modified_before":"2024-05-01"})",
         "Nothing in {home} matches \"1536\"."},
        {"search_files", R"({"path":"~","query":"s1","modified_after":"2024-05-02"})",
         "Nothing in {home} matches \"s1\"."},
        {"search_files", R"({"path":"~/a b","dirs_only":true})", "Nothing in {home}/a b matches everything."},
        {"search_files", R"({"path":"~","modified_after":"May"})",
         "`modified_after` must be a date (YYYY-MM-DD) or an RFC 3339 time", true},
        {"search_files", R"({"path":"~/s1023.txt"})", "not a directory: {home}/s1023.txt", true},

        // One entry: the status follows links; metadata and comments blocks.
        {"get_file_info", R"({"path":"~/s1023.txt"})",
         "# s1023.txt\n\npath: {home}/s1023.txt\nkind: file\nsize: 1023 B (1023 bytes)\ncreated: {created}\n"
         "modified: 2024-05-01 10:20\npermissions: 640\n\nCorvila metadata:\ntags: a, c\nrating: ★★★★ (4/5)\n"
         "group: Trips\nbookmarked: yes\n\nComments (newest first):\n- ana (2026-01-02 09:30): second\n"
         "- ana (2026-01-01 08:00): first"},
        {"get_file_info", R"({"path":"~/s1048575.txt"})",
         "# s1048575.txt\n\npath: {home}/s1048575.txt\nkind: file\nsize: 1024.0 KB (1048575 bytes)\n"
         "created: {created}\nmodified: 2024-05-01 10:20\npermissions: 644" +
             file_metadata + "\npeople: Ana (+1 unnamed face(s))\n\nNo comments."},
        {"get_file_info", R"({"path":"~/link"})",
         "# {home}/link/\n\nkind: folder\ncontains: 0 folder(s), 5 file(s)\nmodified: 2024-05-01 10:20" +
             file_metadata + "\n\nNo comments."},
        {"get_file_info", R"({"path":"~/Photos"})",
         "# {home}/Photos/\n\nkind: folder\ncontains: 0 folder(s), 1 file(s)\nmodified: 2024-05-01 10:20" +
             file_metadata + "\n\nNo comments."},
        {"get_file_info", R"({"path":"~/nope"})", "nothing at {home}/nope", true},

        // Text: line counting, start_line, max_chars in bytes, lossy UTF-8, refusals.
        {"read_text_file", R"({"path":"~/empty.txt"})", "{home}/empty.txt (0 B, 0 line(s))\n\n"},
        {"read_text_file", R"({"path":"~/empty.txt","start_line":2})", "{home}/empty.txt has only 0 line(s)", true},
        {"read_text_file", R"({"path":"~/a b/lines.txt","start_line":0})",
         "{home}/a b/lines.txt (20 B, 4 line(s))\n\none\r\ntwo\n\xEF\xBF\xBDthree\nfour"},
        {"read_text_file", R"({"path":"~/a b/lines.txt","start_line":2,"max_chars":6})",
         "{home}/a b/lines.txt (20 B, 4 line(s), from line 2)\n\ntwo\n\n\n[… cut off - 13 more characters]"},
        {"read_text_file", R"({"path":"~/a b/lines.txt","start_line":4})",
         "{home}/a b/lines.txt (20 B, 4 line(s), from line 4)\n\nfour"},
        {"read_text_file", R"({"path":"~/a b/lines.txt","start_line":5})", "{home}/a b/lines.txt has only 4 line(s)",
         true},
        {"read_text_file", R"({"path":"~/utf16.txt"})",
         "{home}/utf16.txt looks like a binary file (6 B), not text - use get_file_info for its details", true},
        {"read_text_file", R"({"path":"~/Docs"})", "{home}/Docs is a folder - use list_directory", true},
        {"read_text_file", R"({"path":"~/link"})", "{home}/link is a folder - use list_directory", true},
        {"read_text_file", R"({"path":"~/nope"})", "nothing at {home}/nope", true},
    });
}

// The part before the NUL names a file that exists. A tool that handed the path on as a C string
// would stop there and answer for empty.txt, so the refusal must come from the full string.
TEST_F(ToolsTest, APathWithANulNamesNothing) {
    // The NUL is added as a one-character string because a literal converted from a char pointer
    // would end at it. The expected text therefore keeps the NUL and the "/x" behind it, as the
    // tools' answer must.
    const std::string cut = at_home("nothing at {home}/empty.txt") + std::string(1, '\0') + "/x";
    for (const char* tool : {"read_text_file", "get_file_info", "add_bookmark"})
        EXPECT_EQ(call(tool, R"({"path":"~/empty.txt\u0000/x"})").text, cut) << tool;
}

TEST_F(ToolsTest, RootFolderAndLocations) {
    // The heading is the path plus the slash that marks a folder, hence two slashes for the root.
    // The counts depend on the machine, so the comparison stops before them.
    EXPECT_TRUE(call("get_file_info", R"({"path":"/"})").text.starts_with("# //\n\nkind: folder\ncontains: "));

    // The disks differ between machines, so only the text before the first disk and the bookmarks
    // at the end are compared.
    const std::string locations = call("list_locations").text;
    EXPECT_TRUE(locations.starts_with(at_home("Home folder: {home} (linux)\n\nDisks:\n- "))) << locations;
    EXPECT_TRUE(locations.ends_with(at_home("\n\nBookmarks:\n- {home}/Docs/\n- {home}/s1023.txt"))) << locations;
    // With the rows gone the heading must stay and a placeholder entry take the place of the list.
    with([](db::Connection& c) { return c.execute("DELETE FROM bookmarks"); });
    EXPECT_TRUE(call("list_locations").text.ends_with("\n\nBookmarks:\n- none yet"));
}

TEST_F(ToolsTest, SearchNotesWhenMoreThanShown) {
    // The upper-case query still matches s1023.txt, s1048575.txt and s1536.txt, so the total is 3
    // although the limit shows one. The expected start ends at "/s1", which all three share, so
    // the test does not fix which of them comes first.
    const mcp::ToolResult got = call("search_files", R"({"path":"~","query":"S1","limit":1})");
    EXPECT_TRUE(got.text.starts_with(
        at_home("3 result(s) in {home} for \"S1\" (showing 1 - there are more; narrow the search):\n\n- {home}/s1")))
        << got.text;
    // Both newlines belong to the blank line under the heading. A second entry or a trailing
    // newline would make it three.
    EXPECT_EQ(std::count(got.text.begin(), got.text.end(), '\n'), 2);
}

// Opening a FIFO for reading normally blocks until something opens it for writing, and the test
// starts no writer. The tool has to answer as for an empty file instead of waiting.
TEST_F(ToolsTest, FifoAnswersAtOnce) {
    // The clock starts before the call so that a wait while opening counts too, and a steady clock
    // is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call("read_text_file", R"({"path":"~/fifo"})").text, at_home("{home}/fifo (0 B, 0 line(s))\n\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ToolsTest, ReadsTheFirst8MiBOfABigFileAndCutsTwice) {
    std::string big;
    for (int i = 0; i < 2097152; ++i) // 10 MiB of "line\n"
        big += "line\n";
    write_text(home / "big.txt", big);
    // The size is that of the whole file, but the lines are counted in the part that was read:
    // 8388608 bytes hold 1677721 full lines of 5 bytes and 3 bytes of the next one, which counts
    // as a line, giving 1677722.
    const std::string header = at_home("{home}/big.txt (10.0 MB, 1677722 line(s)) - only the first 8.0 MB were read");

    const mcp::ToolResult first = call("read_text_file", R"({"path":"~/big.txt"})");
    // Without max_chars the body stops at 50000 bytes. The remainder is taken from the 8 MiB read,
    // not from the file: 8388608 - 50000 = 8338608.
    EXPECT_EQ(first.text, header + "\n\n" + big.substr(0, 50000) + "\n\n[… cut off - 8338608 more characters]");

    // The body is cut at 100000 bytes, then the whole result is cut there again: the
    // body's note is lost and the second one counts what followed.
    const std::string body_note = "\n\n[… cut off - 8288608 more characters]";
    // The length of the result before the second cut. It is computed because the header contains
    // the home path, whose length varies.
    const std::size_t whole = header.size() + 2 + 100000 + body_note.size();
    // The header and the blank line use up part of the 100000 bytes, so that many bytes at the end
    // of the body drop out along with its note. The text here is ASCII, so cutting at an exact
    // byte splits no character.
    const std::string kept = (header + "\n\n" + big.substr(0, 100000)).substr(0, 100000);
    const mcp::ToolResult twice = call("read_text_file", R"({"path":"~/big.txt","max_chars":100000})");
    EXPECT_EQ(twice.text, kept + "\n\n[… cut off - " + std::to_string(whole - 100000) + " more characters]");
}

TEST_F(ToolsTest, AccountChecksComeWhereTheToolsPlaceThem) {
    // With the account gone, a call that is also wrong in another way shows which check runs first
    // by the refusal it returns.
    delete_account();
    const std::string gone = "the token's account no longer exists";
    // The rows tell the order apart: an empty argument object still gets the account text from
    // read_text_file, and search_files reports a relative path but not the bad date. get_file_info
    // refuses a missing path before it looks at the account, and only an existing path reaches
    // that check.
    expect_cases({
        // read_text_file looks the account up before reading any argument.
        {"read_text_file", "{}", gone, true},
        // search_files reads path, query and limit first, the rest after the check.
        {"search_files", R"({"path":"rel"})", "`path` must be an absolute path (got \"rel\")", true},
        {"search_files", R"({"path":"~","modified_after":"May"})", gone, true},
        {"list_directory", R"({"path":"~"})", gone, true},
        {"list_locations", "{}", gone, true},
        {"get_file_info", R"({"path":"~/nope"})", "nothing at {home}/nope", true},
        {"get_file_info", R"({"path":"~/s1023.txt"})", gone, true},
    });
}

} // namespace

TEST_F(ToolsTest, ReadTextCutsAndCountsTheDecodedText) {
    write_text(home / "crlf.txt", "a\r\nb\r\n");
    // Three characters of 3 bytes each. A limit of 4 falls inside the second, so one is kept and 9
    // - 3 = 6 bytes are reported as cut.
    write_text(home / "euro.txt", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
    write_text(home / "bad.txt", "x\n\xFF\xFF");
    // The 8 MiB cap falls inside "€": its first byte alone is read, an invalid sequence.
    write_text(home / "capped.txt", std::string(8388607, 'a') + "\xE2\x82\xAC" + "tail\n");
    // In capped.txt the single byte read of the "€" becomes a 3-byte replacement character, so the
    // decoded text has 8388607 + 3 = 8388610 bytes, and a limit of 10 leaves 8388600. The file's
    // only newline lies beyond the cap, which is why the count is one line and start_line 2 is
    // refused.
    expect_cases({
        {"read_text_file", R"({"path":"~/crlf.txt","start_line":2})",
         "{home}/crlf.txt (6 B, 2 line(s), from line 2)\n\nb\r\n"},
        {"read_text_file", R"({"path":"~/crlf.txt","start_line":3})", "{home}/crlf.txt has only 2 line(s)", true},
        {"read_text_file", R"({"path":"~/euro.txt","max_chars":4})",
         "{home}/euro.txt (9 B, 1 line(s))\n\n\xE2\x82\xAC\n\n[… cut off - 6 more characters]"},
        // Each invalid byte counts as the 3 bytes of U+FFFD.
        {"read_text_file", R"({"path":"~/bad.txt","start_line":2,"max_chars":4})",
         "{home}/bad.txt (4 B, 2 line(s), from line 2)\n\n\xEF\xBF\xBD\n\n[… cut off - 3 more characters]"},
        {"read_text_file", R"({"path":"~/capped.txt","max_chars":10})",
         "{home}/capped.txt (8.0 MB, 1 line(s)) - only the first 8.0 MB were read\n\naaaaaaaaaa\n\n[… cut off - "
         "8388600 more characters]"},
        {"read_text_file", R"({"path":"~/capped.txt","start_line":2})", "{home}/capped.txt has only 1 line(s)", true},
    });
}
