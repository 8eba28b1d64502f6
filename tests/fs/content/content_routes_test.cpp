// GET /api/fs/content through the whole back end.
#include "fs/content/content.hpp"
#include "fs/content/heic_fixture.hpp"
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

using namespace corvila;
using namespace corvila::test;

namespace {

// Percent-encodes a path for the query string and keeps slashes readable. "/a b" becomes "/a%20b",
// and a NUL byte becomes "%00", which lets a test send a path with a NUL inside it.
std::string encode(std::string_view text) {
    std::string out;
    // Unsigned, because std::isalnum is undefined for negative values and a byte such as 0xC4 has
    // to come out as "%C4".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Sets access and modification time to a whole second, since HTTP dates and the cache names carry
// no fractions. The ASSERT leaves this helper, not the test that calls it.
void set_mtime(const std::filesystem::path& file, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class Content : public ::testing::Test {
protected:
    // Runs before each test, after the members below are initialised, so `files` already holds its
    // path here. The byte at offset i of clip.mp4 is i % 251, which lets a range test tell from a
    // byte's value where it came from.
    Content() {
        std::filesystem::create_directory(files);
        std::string bytes(1000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i % 251);
        write("clip.mp4", bytes);
        set_mtime(files / "clip.mp4", 1614834367); // Thu, 04 Mar 2021 05:06:07 GMT
    }

    void write(const std::string& name, const std::string& bytes) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a request can read it.
        std::ofstream(files / name, std::ios::binary) << bytes;
    }

    // Sends one request with the guest token. Each line in `headers` must end in CRLF, because the
    // text is appended straight after the authorization line.
    RawResponse get(const std::string& path, const std::string& headers = {}, const std::string& method = "GET") {
        const auto target = "/api/fs/content?path=" + encode(path);
        // The last argument says whether this is a HEAD request, whose answer announces a
        // content-length but carries no body.
        auto r = raw_request(
            backend.port(),
            request_text(method, target, backend.port(), "authorization: Bearer " + token + "\r\n" + headers),
            method == "HEAD");
        EXPECT_TRUE(r.has_value());
        // When no response came, the expectation above has already failed the test, and an empty
        // response lets the caller's checks go on without reading an empty optional.
        return r.value_or(RawResponse{});
    }
    std::string type_of(const RawResponse& r) { return r.header("content-type").value_or("<none>"); }

    // An absent cache folder and an empty one both give an empty set. A test that cares about the
    // difference has to check the folder itself.
    std::set<std::string> cache_names() {
        std::set<std::string> names;
        if (std::filesystem::exists(cache))
            for (const auto& entry : std::filesystem::directory_iterator(cache))
                names.insert(entry.path().filename());
        return names;
    }

    // The order of these members matters: `token` is obtained from `backend`, `files` is built
    // from `tmp`, and `cache` from the backend's data folder.
    BackendFixture backend;
    std::string token = backend.guest_token();
    TempDir tmp;
    std::filesystem::path files = tmp / "files";
    std::filesystem::path cache = backend.data_dir() / "heic_cache";
};

TEST_F(Content, AnswersTheBytesWithTheTypeOfItsTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"video.MOV", "video/quicktime"},
        {"notes.txt", "application/octet-stream"}, // the static folder's table would say text/plain
        {"noext", "application/octet-stream"},
        {"photo.heics", "application/octet-stream"},
        {".heic", "application/octet-stream"}, // a hidden file, answered as it is
        {"page.html", "application/octet-stream"},
        {"pic.JPG", "image/jpeg"},
    };
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        // Each body contains its own file name, so an answer taken from the wrong file would show.
        write(name, std::string("bytes of ") + name);
        const auto r = get((files / name).native());
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(type_of(r), type);
        EXPECT_EQ(r.body, std::string("bytes of ") + name);
    }
    // None of these names may start a conversion, not even ".heic" and "photo.heics", which come
    // close to a HEIC name.
    EXPECT_TRUE(cache_names().empty());
}

TEST_F(Content, RangesAndConditionsKeepTheTablesType) {
    const auto clip = (files / "clip.mp4").native();
    auto r = get(clip, "range: bytes=0-99\r\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-range"), "bytes 0-99/1000");
    EXPECT_EQ(r.body.size(), 100u);
    // Offset 99 holds 99 % 251 = 99, so the range really starts at byte 0.
    EXPECT_EQ(r.body[99], char(99));
    EXPECT_EQ(type_of(r), "video/mp4");

    // Two ranges in one header are refused with 416 and a plain text instead of a multipart body.
    r = get(clip, "range: bytes=0-1,5-6\r\n");
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.body, "Cannot serve multipart range requests");
    EXPECT_EQ(type_of(r), "video/mp4");

    // The last byte of the file is at offset 999, so a range from 1000 cannot be satisfied, and
    // the answer gives the size instead.
    r = get(clip, "range: bytes=1000-\r\n");
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.header("content-range"), "bytes */1000");
    EXPECT_EQ(type_of(r), "video/mp4");

    // The date equals the file's modification time to the second, which counts as not modified.
    r = get(clip, "if-modified-since: Thu, 04 Mar 2021 05:06:07 GMT\r\n");
    EXPECT_EQ(r.status, 304);
    EXPECT_EQ(type_of(r), "video/mp4");
    // One second before the modification time: the file has changed since then, so the
    // precondition fails.
    EXPECT_EQ(get(clip, "if-unmodified-since: Thu, 04 Mar 2021 05:06:06 GMT\r\n").status, 412);
    EXPECT_EQ(get(clip, "if-match: \"x\"\r\n").status, 412);

    r = get(clip, {}, "HEAD");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-length"), "1000");
    EXPECT_EQ(r.body, "");
}

TEST_F(Content, OnlyRegularFilesAreAnswered) {
    std::filesystem::create_directory(files / "folder");
    ::mkfifo((files / "pipe").c_str(), 0600);
    ::mkfifo((files / "pipe.heic").c_str(), 0600);
    // The relative target is resolved from the folder that holds the link, so this leads to
    // files/clip.mp4.
    std::filesystem::create_symlink("clip.mp4", files / "link.mp4");
    std::filesystem::create_symlink("nowhere", files / "dangling");
    // The trailing slash stays, because the error has to repeat the path as it was sent.
    const std::string folder = (files / "folder").native() + "/";
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {folder, 400, R"({"error":"not a file: )" + folder + "\"}"},
        {"/dev/null", 400, R"({"error":"not a file: /dev/null"})"},
        // A FIFO without a writer would hold a thread forever.
        {(files / "pipe").native(), 400, R"({"error":"not a file: )" + (files / "pipe").native() + "\"}"},
        {(files / "pipe.heic").native(), 400, R"({"error":"not a file: )" + (files / "pipe.heic").native() + "\"}"},
        {(files / "missing").native(), 404, R"({"error":"path not found: )" + (files / "missing").native() + "\"}"},
        {(files / "dangling").native(), 404, R"({"error":"path not found: )" + (files / "dangling").native() + "\"}"},
        {files.native() + "/clip.mp4/x", 404, R"({"error":"path not found: )" + files.native() + "/clip.mp4/x\"}"},
        // The NUL must not cut the path short to the file in front of it.
        {(files / "clip.mp4").native() + std::string(1, '\0') + "/x", 404,
         R"({"error":"path not found: )" + (files / "clip.mp4").native() + "\\u0000/x\"}"},
    };
    // The limit covers all the cases together, so an open that waits for a FIFO's writer fails the
    // test.
    const auto started = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = get(c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Links are followed to the file.
    const auto r = get((files / "link.mp4").native());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 1000u);
    EXPECT_TRUE(cache_names().empty());
}

TEST_F(Content, TheSessionCheckAndThePathComeFirst) {
    // The path is valid and just the authorization header is missing, so the 401 can come from
    // nothing but the session check.
    auto r =
        raw_request(backend.port(), request_text("GET", "/api/fs/content?path=" + encode((files / "clip.mp4").native()),
                                                 backend.port()));
    EXPECT_EQ(r->status, 401);
    r = raw_request(backend.port(),
                    request_text("GET", "/api/fs/content", backend.port(), "authorization: Bearer " + token + "\r\n"));
    EXPECT_EQ(r->status, 400);
    // A missing query parameter is answered in plain text, unlike the JSON errors for paths that
    // were given.
    EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(Content, AHeicPhotoIsConvertedOnceAndAgainAfterAChange) {
    const auto photo = files / "IMG_0001.HEIC";
    write_heic(photo, {64, 32, 6, false});
    set_mtime(photo, 1700000000);
    // The expected name is computed from the same path and second that the request will meet, so
    // the test can look for exactly this file.
    const std::string first = fs::heic_cache_name(photo.native(), fs::FileTime{1700000000, 0});

    auto r = get(photo.native());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(type_of(r), "image/jpeg");
    // FF D8 FF are the first bytes of a JPEG.
    EXPECT_TRUE(r.body.starts_with("\xFF\xD8\xFF"));
    // An ASSERT, because the steps below read this very file.
    ASSERT_EQ(cache_names(), std::set<std::string>{first});
    const auto jpeg = read_image(cache / first); // turned upright, and no tag to turn it again
    // Orientation 6 is a quarter turn, so the stored 64x32 comes out as 32x64.
    EXPECT_EQ(jpeg.width, 32);
    EXPECT_EQ(jpeg.height, 64);
    EXPECT_LE(jpeg.orientation, 1);
    struct stat dir {};
    ASSERT_EQ(::stat(cache.c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);

    // Unchanged: the cache file answers as it is, not converted again.
    set_mtime(cache / first, 1000);
    // Taken after the cache file got the old time 1000, so that a rewrite would be visible in the
    // time and a replacement in the inode number.
    struct stat before {};
    ASSERT_EQ(::stat((cache / first).c_str(), &before), 0);
    const auto again = get(photo.native(), "range: bytes=0-2\r\n");
    EXPECT_EQ(again.status, 206);
    EXPECT_EQ(again.body, "\xFF\xD8\xFF");
    EXPECT_EQ(type_of(again), "image/jpeg");
    struct stat after {};
    ASSERT_EQ(::stat((cache / first).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000);
    EXPECT_EQ(cache_names(), std::set<std::string>{first});

    // Another spelling of the same path hashes alike.
    EXPECT_EQ(get(files.native() + "//./IMG_0001.HEIC").status, 200);
    EXPECT_EQ(cache_names(), std::set<std::string>{first});

    // Changed: a new preview beside the old one.
    set_mtime(photo, 1700000100);
    // The name contains the photo's seconds, so a time 100 seconds later leads to another file,
    // and the old preview is left where it is.
    const std::string second = fs::heic_cache_name(photo.native(), fs::FileTime{1700000100, 0});
    EXPECT_EQ(get(photo.native()).status, 200);
    EXPECT_EQ(cache_names(), (std::set<std::string>{first, second}));
}

TEST_F(Content, AFailedConversionIs500AndLeavesNoCacheFile) {
    write("broken.heif", "this is no photo");
    const auto r = get((files / "broken.heif").native());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"sips failed to convert the HEIC image to JPEG"})");
    // The folder is made before the conversion is tried, so it stays behind, empty.
    EXPECT_TRUE(std::filesystem::is_directory(cache));
    EXPECT_TRUE(cache_names().empty());
    // Nothing half-written is answered later either.
    EXPECT_EQ(get((files / "broken.heif").native()).status, 500);
}

TEST_F(Content, ACacheFolderThatCannotBeMadeIs500) {
    // The data folder has to exist first, or the stream below could not create its file.
    std::filesystem::create_directories(backend.data_dir());
    std::ofstream(cache) << "a file where the folder goes";
    // A valid photo, so the failure can only come from the cache folder.
    write_heic(files / "a.heic", {});
    const auto r = get((files / "a.heic").native());
    EXPECT_EQ(r.status, 500);
    // The delimiter j is needed because the text itself contains )" after the error number, which
    // would end a plain raw string too early.
    EXPECT_EQ(r.body, R"j({"error":"couldn't create the HEIC preview cache: File exists (os error 17)"})j");
}

} // namespace
