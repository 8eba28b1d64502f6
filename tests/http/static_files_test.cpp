/*
 * Checks static file serving against a real folder tree: path lookup, redirects, methods, byte
 * ranges, conditional requests and error answers. The StaticFiles fixture builds the tree and
 * gives every written file the same modification time, so dates can be compared exactly. Each
 * request runs as a coroutine on an io_context of its own, and body_of reads back the file range
 * that the response refers to. Most tests walk a table of inputs and expected answers. The last
 * two cover serve_file, which is given its path directly, and the content type lookup.
 */
#include "error/app_error.hpp"
#include "http/mime.hpp"
#include "http/static_files.hpp"
#include "log/capture.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvila;
using http::Headers;
using http::Response;

namespace {

// 2021-03-04 05:06:07 UTC, the modification time of every served file.
constexpr time_t MODIFIED = 1614834367;
// The HTTP form of MODIFIED, followed by its neighbours one second earlier and later. HTTP dates
// have whole seconds, so these are the closest values that differ.
constexpr const char* MODIFIED_TEXT = "Thu, 04 Mar 2021 05:06:07 GMT";
constexpr const char* BEFORE_TEXT = "Thu, 04 Mar 2021 05:06:06 GMT";
constexpr const char* AFTER_TEXT = "Thu, 04 Mar 2021 05:06:08 GMT";

// Byte i is i % 251, so bytes read from a wrong offset stand out: a range starting at 990 must
// begin with 237. The content repeats after 251 bytes, so a shift by a multiple of that would go
// unnoticed.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// The bytes a response would send: its text, or its file range read back.
std::string body_of(const Response& r) {
    if (auto* text = std::get_if<std::string>(&r.body)) return *text;
    const auto& range = std::get<http::FileRange>(r.body);
    std::string bytes(range.length, '\0');
    // pread takes the offset as an argument and leaves the file position alone, so a body can be
    // read more than once. A range reaching past the end of the file returns fewer bytes and fails
    // the check below.
    const auto n = ::pread(range.file->fd(), bytes.data(), bytes.size(), static_cast<off_t>(range.offset));
    EXPECT_EQ(n, static_cast<ssize_t>(bytes.size()));
    return bytes;
}

// The marker tells a missing header from one that is present but empty.
std::string header_or_none(const Response& r, std::string_view name) {
    auto value = r.header(name);
    return value ? std::string(*value) : "<none>";
}

// Builds the served tree afresh for each test, since gtest creates a new fixture object every
// time. The folders have to come first because write does not create them.
class StaticFiles : public ::testing::Test {
protected:
    StaticFiles() {
        std::filesystem::create_directories(root / "sub");
        std::filesystem::create_directories(root / "a");
        std::filesystem::create_directories(root / "empty");
        std::filesystem::create_directories(root / "odd" / "index.html");
        write("index.html", "<h1>home</h1>");
        write("sub/index.html", "sub home");
        write("sub/Style.CSS", "b{}");
        write("a/b", "nested");
        write("back\\slash", "backslash");
        write("data.bin", pattern(1000));
        write("empty.txt", "");
        // Lands beside the served root, inside the temporary folder. The file really exists, so a
        // 404 for /../x shows that the path was refused and not merely that nothing was found.
        write("../x", "outside");
        ::mkfifo((root / "pipe").c_str(), 0600);
        std::filesystem::create_symlink("loop", root / "loop");
    }

    void write(const std::string& relative, const std::string& bytes) {
        const auto path = root / relative;
        // The temporary stream is closed at the end of this statement. The time has to be set
        // after that, as a later flush would move the modification time to the present.
        std::ofstream(path, std::ios::binary) << bytes;
        // The first entry is the access time, the second the modification time.
        const timespec times[2] = {{MODIFIED, 0}, {MODIFIED, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    // run returns once the coroutine has finished, so get does not wait; it hands over the
    // response or rethrows what the coroutine threw. The request is a local variable that lasts
    // until then.
    Response serve(std::string method, std::string target, Headers headers = {}) {
        http::Request request{std::move(method), std::move(target), 11, std::move(headers), nullptr, {}, {}};
        asio::io_context io;
        auto answer = asio::co_spawn(io, http::serve_static(request, root), asio::use_future);
        io.run();
        return answer.get();
    }
    Response get(std::string target, Headers headers = {}) {
        return serve("GET", std::move(target), std::move(headers));
    }

    // Must stay above root, because members are initialized in the order of declaration and root
    // is built from this one.
    test::TempDir tmp;
    std::filesystem::path root = tmp / "www";
};

struct PathCase {
    const char* target;
    unsigned status;
    const char* body_or_location; // the body for 200, the location for 307
};

TEST_F(StaticFiles, PathsAnswerTheirFileARedirectOrAnEmpty404) {
    // An escape may spell an ordinary character: %75 is "u", so /s%75b/ reaches sub. Dot segments
    // and empty segments are refused, not resolved, so /sub/../index.html is a 404 although the
    // file it would lead to exists. A redirect adds the slash before the query and keeps the query
    // as sent, even an empty one: /sub? becomes /sub/?.
    const PathCase cases[] = {
        {"/", 200, "<h1>home</h1>"},
        {"/index.html", 200, "<h1>home</h1>"},
        {"/index.html?v=2", 200, "<h1>home</h1>"},
        {"/sub/", 200, "sub home"},
        {"/s%75b/index.html", 200, "sub home"},
        {"/a/b", 200, "nested"},
        {"/sub", 307, "/sub/"},
        {"/sub?x=1&y", 307, "/sub/?x=1&y"},
        {"/sub?", 307, "/sub/?"},
        {"/s%75b?q=%20", 307, "/s%75b/?q=%20"}, // the path as sent, not as decoded
        {"/missing", 404, ""},
        {"/empty/", 404, ""},       // a folder without index.html
        {"/odd/", 404, ""},         // whose index.html is a folder
        {"/index.html/", 404, ""},  // a file asked for as a folder
        {"/index.html/x", 404, ""}, // a path through a file
        {"/../x", 404, ""},
        {"/%2e%2e/x", 404, ""},
        {"/sub/%2E%2E/index.html", 404, ""},
        {"/sub/../index.html", 404, ""},
        {"/./index.html", 404, ""},
        {"/sub/.", 404, ""},
        {"//index.html", 404, ""},
        {"/sub//index.html", 404, ""},
        {"//", 404, ""},
        {"//a", 404, ""},    // would redirect to "//a/", another host
        {"/a%2Fb", 404, ""}, // "a/b" exists: the escaped "/" must not reach it
        {"/a%2fb", 404, ""},
        {"/a%00b", 404, ""}, // "a" exists: the NUL must not cut the name there
        {"/a/b%00", 404, ""},
        {"/back%5Cslash", 404, ""},
        {"/back\\slash", 404, ""},
        {"/index.html%", 404, ""},
        {"/index.htm%6", 404, ""},
        {"/%zz", 404, ""},
        {"index.html", 404, ""},
        {"*", 404, ""},
        {"/pipe", 404, ""}, // not a regular file, and opening it must not wait for a writer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Response r = get(c.target);
        EXPECT_EQ(r.status, c.status);
        // The mark is expected on every outcome in the table, including redirects and 404s.
        EXPECT_TRUE(r.from_static);
        for (const auto& [name, value] : r.headers)
            EXPECT_FALSE(name.starts_with("access-control-")) << name;
        if (c.status == 307) {
            EXPECT_EQ(header_or_none(r, "location"), c.body_or_location);
            EXPECT_EQ(body_of(r), "");
        } else {
            EXPECT_EQ(body_of(r), c.body_or_location);
        }
    }
}

TEST_F(StaticFiles, AFileComesWithItsTypeRangesAndDate) {
    const Response r = get("/data.bin");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header_or_none(r, "content-type"), "application/octet-stream");
    EXPECT_EQ(header_or_none(r, "accept-ranges"), "bytes");
    EXPECT_EQ(header_or_none(r, "last-modified"), MODIFIED_TEXT);
    EXPECT_EQ(body_of(r), pattern(1000));

    EXPECT_EQ(header_or_none(get("/"), "content-type"), "text/html");
    EXPECT_EQ(header_or_none(get("/sub/Style.CSS"), "content-type"), "text/css");
    EXPECT_EQ(header_or_none(get("/empty.txt"), "content-type"), "text/plain");
    EXPECT_EQ(body_of(get("/empty.txt")), "");
}

TEST_F(StaticFiles, HeadAnswersAsGetDoes) {
    const Response got = get("/data.bin", {{"range", "bytes=1-2"}});
    // HEAD honours the range as well, so its headers must equal those of GET, content-range
    // included. The body is not compared.
    const Response head = serve("HEAD", "/data.bin", {{"range", "bytes=1-2"}});
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.headers, got.headers);
    EXPECT_TRUE(head.from_static);
    EXPECT_EQ(serve("HEAD", "/sub").status, 307);
}

TEST_F(StaticFiles, OtherMethodsAre405WithTheAllowList) {
    // Method names are case-sensitive, so a lowercase "get" is refused too.
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "get"}) {
        SCOPED_TRACE(method);
        const Response r = serve(method, "/index.html");
        EXPECT_EQ(r.status, 405);
        EXPECT_EQ(r.headers, (Headers{{"allow", "GET,HEAD"}}));
        EXPECT_EQ(body_of(r), "");
        EXPECT_TRUE(r.from_static);
    }
    // The method is judged before the path: with GET both targets would be a 404.
    EXPECT_EQ(serve("POST", "/missing").status, 405);
    EXPECT_EQ(serve("POST", "/../x").status, 405);
}

struct RangeCase {
    const char* range;
    unsigned status;
    const char* content_range;    // nullptr: none
    std::uint64_t offset, length; // of the body, for 200 and 206
};

TEST_F(StaticFiles, ByteRanges) {
    // The last position is inclusive, so 0-99 is 100 bytes. An end past the file is cut back:
    // 500-5000 becomes 500-999, 500 bytes. A suffix counts from the end: -10 starts at 1000 - 10 =
    // 990, and -5000 takes the whole file, still as a 206. Numbers too big for 64 bits act as very
    // large ones, so such an end is cut back and such a start gives a 416. Empty list items are
    // skipped, but at least one range must remain.
    const RangeCase cases[] = {
        {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
        {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
        {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=500-5000", 206, "bytes 500-999/1000", 500, 500},
        {"bytes=0-99999999999999999999999", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"Bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
        {"bytes=0-1, ,", 206, "bytes 0-1/1000", 0, 2},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=1000-2000", 416, "bytes */1000", 0, 0},
        {"bytes=-0", 416, "bytes */1000", 0, 0},
        {"bytes=99999999999999999999-", 416, "bytes */1000", 0, 0},
        // Not a range HTTP knows: the whole file.
        {"bytes=5-1", 200, nullptr, 0, 1000},
        {"bytes=", 200, nullptr, 0, 1000},
        {"bytes=-", 200, nullptr, 0, 1000},
        {"bytes=,", 200, nullptr, 0, 1000},
        {"bytes=1", 200, nullptr, 0, 1000},
        {"bytes=0-1-2", 200, nullptr, 0, 1000},
        {"bytes=+1-2", 200, nullptr, 0, 1000},
        {"bytes=0x1-2", 200, nullptr, 0, 1000},
        {"bytes=0-1,x", 200, nullptr, 0, 1000},
        {"bytes 0-1", 200, nullptr, 0, 1000},
        {"items=0-1", 200, nullptr, 0, 1000},
    };
    const std::string whole = pattern(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const Response r = get("/data.bin", {{"range", c.range}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header_or_none(r, "content-range"), c.content_range ? c.content_range : "<none>");
        if (c.status == 416) {
            EXPECT_EQ(body_of(r), "");
        } else {
            // std::get throws if the body is text, so a 200 and a 206 must both refer to the file.
            const auto& range = std::get<http::FileRange>(r.body);
            EXPECT_EQ(range.offset, c.offset);
            EXPECT_EQ(range.length, c.length);
            EXPECT_EQ(body_of(r), whole.substr(c.offset, c.length));
            EXPECT_EQ(header_or_none(r, "content-type"), "application/octet-stream");
        }
    }
}

TEST_F(StaticFiles, SeveralRangesAreRefusedInPlainText) {
    // Both ranges would be fine on their own; it is the second one that leads to the 416. This
    // answer has a text, while the 416 answers in the table above have an empty body.
    const Response r = get("/data.bin", {{"range", "bytes=0-1,5-6"}});
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(header_or_none(r, "content-range"), "bytes */1000");
    EXPECT_EQ(body_of(r), "Cannot serve multipart range requests");
}

TEST_F(StaticFiles, NoRangeOfAnEmptyFileIsSatisfiable) {
    // A file of size 0 has no byte at position 0. The suffix form is refused too, although a
    // suffix longer than a non-empty file is cut back to the whole of it.
    for (const char* range : {"bytes=0-", "bytes=-1"}) {
        const Response r = get("/empty.txt", {{"range", range}});
        EXPECT_EQ(r.status, 416) << range;
        EXPECT_EQ(header_or_none(r, "content-range"), "bytes */0");
    }
}

TEST_F(StaticFiles, IfRangeKeepsTheRangeOnlyForTheSameDate) {
    const auto status = [&](const char* if_range) {
        return get("/data.bin", {{"range", "bytes=0-0"}, {"if-range", if_range}}).status;
    };
    EXPECT_EQ(status(MODIFIED_TEXT), 206);
    // A later date is not enough: the date has to be equal, or the range is dropped and the whole
    // file is sent. An entity tag or an unreadable value has the same effect.
    EXPECT_EQ(status(AFTER_TEXT), 200);
    EXPECT_EQ(status("\"an-etag\""), 200);
    EXPECT_EQ(status("garbage"), 200);
}

struct ConditionCase {
    // Needs at least one entry, because the trace message of the test uses front().
    Headers headers;
    unsigned status;
};

TEST_F(StaticFiles, ConditionsOnTheModificationTime) {
    // If-Modified-Since gives a 304 when the file is no newer than the date, so the equal and the
    // later date both do. All three HTTP date forms are read, the last with its day padded by a
    // space or a zero. An impossible date such as 31 Feb, an hour of 25 or a zone other than GMT
    // makes the header count as absent, which leaves a 200.
    const ConditionCase cases[] = {
        {{{"if-modified-since", MODIFIED_TEXT}}, 304},
        {{{"if-modified-since", AFTER_TEXT}}, 304},
        {{{"if-modified-since", BEFORE_TEXT}}, 200},
        {{{"if-modified-since", "Thursday, 04-Mar-21 05:06:07 GMT"}}, 304},
        {{{"if-modified-since", "Thu Mar  4 05:06:07 2021"}}, 304},
        {{{"if-modified-since", "Thu Mar 04 05:06:07 2021"}}, 304},
        {{{"if-modified-since", "Thu, 04 Mar 2021 05:06:07 UTC"}}, 200},
        {{{"if-modified-since", "Thu, 31 Feb 2021 05:06:07 GMT"}}, 200},
        {{{"if-modified-since", "Thu, 04 Mar 2021 25:06:07 GMT"}}, 200},
        {{{"if-modified-since", "yesterday"}}, 200},
        {{{"if-modified-since", MODIFIED_TEXT}, {"if-modified-since", BEFORE_TEXT}}, 200}, // a list: ignored
        {{{"if-unmodified-since", MODIFIED_TEXT}}, 200},
        {{{"if-unmodified-since", BEFORE_TEXT}}, 412},
        {{{"if-unmodified-since", "yesterday"}}, 200},
        // Preconditions come before the range.
        {{{"if-unmodified-since", BEFORE_TEXT}, {"range", "bytes=0-0"}}, 412},
        {{{"if-modified-since", MODIFIED_TEXT}, {"range", "bytes=0-0"}}, 304},
        {{{"if-modified-since", BEFORE_TEXT}, {"range", "bytes=0-0"}}, 206},
        // No entity tags are sent, so only "*" matches one; If-None-Match overrides
        // If-Modified-Since and If-Match overrides If-Unmodified-Since.
        {{{"if-none-match", "*"}}, 304},
        {{{"if-none-match", "\"abc\""}, {"if-modified-since", MODIFIED_TEXT}}, 200},
        {{{"if-match", "*"}, {"if-unmodified-since", BEFORE_TEXT}}, 200},
        {{{"if-match", "\"abc\""}}, 412},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers.front().first + ": " + c.headers.front().second);
        const Response r = get("/data.bin", c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.from_static);
        if (c.status == 304 || c.status == 412) {
            EXPECT_EQ(body_of(r), "");
            // A 304 still tells the modification time; a 412 does not.
            EXPECT_EQ(header_or_none(r, "last-modified"), c.status == 304 ? MODIFIED_TEXT : "<none>");
        }
    }
}

TEST_F(StaticFiles, AnUnreadableFileIs404) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    write("secret.txt", "secret");
    // Without permission bits the open fails for a normal user, and the answer is the same as for
    // a missing file. Removing the file later depends on the permissions of its folder, which are
    // unchanged.
    std::filesystem::permissions(root / "secret.txt", std::filesystem::perms::none);
    const Response r = get("/secret.txt");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(body_of(r), "");
}

TEST_F(StaticFiles, AnyOtherErrorIs500AndLogged) {
    // Has to start before the request, or the record would be missed.
    auto logs = log::capture_logs("error");
    const Response r = get("/loop"); // a link to itself: ELOOP
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(body_of(r), "");
    EXPECT_TRUE(r.from_static);
    // ASSERT stops the test here, since the next line indexes the first record.
    ASSERT_EQ(logs->records().size(), 1u);
    EXPECT_EQ(logs->records()[0], (log::Record{log::Level::error, "qx_corvila_lib::http",
                                               "Failed to read file error=" + os_error_text(ELOOP)}));
}

TEST_F(StaticFiles, ServeFileAnswersOneFileWithoutTheStaticMark) {
    // The file comes from the path argument, not from this target. The request contributes its
    // range: the last 3 of 1000 bytes start at 997.
    http::Request request{"GET", "/api/fs/content?path=x", 11, {{"range", "bytes=-3"}}, nullptr, {}, {}};
    const auto run = [&](std::filesystem::path path) {
        asio::io_context io;
        auto answer = asio::co_spawn(io, http::serve_file(request, path), asio::use_future);
        io.run();
        return answer.get();
    };
    const Response r = run(root / "data.bin");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(body_of(r), pattern(1000).substr(997));
    EXPECT_FALSE(r.from_static);
    // A folder is a plain 404 here, where serve_static would redirect to the path with a slash.
    EXPECT_EQ(run(root / "sub").status, 404);
    EXPECT_EQ(run(root / "missing").status, 404);
    EXPECT_EQ(run(root / "pipe").status, 404); // at once: a FIFO is opened without waiting for a writer
}

TEST(ContentType, ByExtensionWithoutRegardToCase) {
    // The last extension decides: app.js.map counts as map and archive.tar.gz as gz. A name that
    // merely starts with a dot has no extension, and dots in folder names do not count, as
    // dir.d/file shows. Whatever is unknown, missing or empty falls back to
    // application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html"},
        {"INDEX.HTM", "text/html"},
        {"app.js", "text/javascript"},
        {"app.mjs", "text/javascript"},
        {"app.js.map", "application/json"},
        {"photo.JPG", "image/jpeg"},
        {"photo.jpeg", "image/jpeg"},
        {"icon.svg", "image/svg+xml"},
        {"favicon.ico", "image/vnd.microsoft.icon"},
        {"font.woff2", "font/woff2"},
        {"module.wasm", "application/wasm"},
        {"notes.txt", "text/plain"},
        {"clip.webm", "video/webm"},
        {"/some/dir/archive.tar.gz", "application/gzip"},
        {"site.webmanifest", "application/manifest+json"},
        {"noext", "application/octet-stream"},
        {".bashrc", "application/octet-stream"},
        {"dir/.png", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"dir.d/file", "application/octet-stream"},
        {"file.unknown", "application/octet-stream"},
        {"file.averyveryverylongextension", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(http::content_type_for(name), type) << name;
}

} // namespace
