/*
 * Calls the HEIC preview functions directly, without a server. Path hashes and cache names are
 * compared with fixed values, since a changed hash would orphan previews already on disk, and
 * content types are checked against a table of names. The conversion tests encode a photo with
 * write_heic, convert it into a fresh folder, then list that folder with names_in and measure the
 * JPEG with read_image. Failures are compared by message through error_of, and the folder listing
 * shows that no partial file remains.
 */
#include "error/app_error.hpp"
#include "fs/content/content.hpp"
#include "fs/content/heic_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <set>
#include <string>

#include <sys/stat.h>

using namespace corvila;

namespace {

// The folder must exist, because the iterator throws otherwise.
std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

// The message of the AppError that `fn` throws, or "<none>".
template <typename Fn> std::string error_of(Fn fn) {
    try {
        fn();
    } catch (const AppError& e) {
        return e.message();
    }
    return "<none>";
}

TEST(HeicCacheName, HashesThePathByItsChunks) {
    // Doubled slashes, a trailing slash and "/." make no difference, so the first four spellings
    // share one hash.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b", "e5f5d81d1bcc96f1"},    {"/a//b/", "e5f5d81d1bcc96f1"},          {"/a/./b", "e5f5d81d1bcc96f1"},
        {"//a/b/.", "e5f5d81d1bcc96f1"}, {"/tmp/photo.heic", "ae5bbbf83cc251ef"},
    };
    for (const auto& [path, hash] : cases)
        EXPECT_EQ(fmt::format("{:x}", fs::heic_path_hash(path)), hash) << path;
    // The chunk lengths count: the same bytes split otherwise hash otherwise.
    EXPECT_NE(fs::heic_path_hash("/a/b"), fs::heic_path_hash("/ab"));
    // ".." is hashed as an ordinary chunk and not resolved, so "/a/b/.." is a path of its own.
    EXPECT_NE(fs::heic_path_hash("/a/b"), fs::heic_path_hash("/a/b/.."));
    // Only a "." after a "/" is dropped.
    EXPECT_NE(fs::heic_path_hash("./a"), fs::heic_path_hash("a"));
    // The dot of a hidden name is part of the name and must not be dropped like a lone ".".
    EXPECT_NE(fs::heic_path_hash("/a/.b"), fs::heic_path_hash("/a/b"));
}

TEST(HeicCacheName, HexHashUnderscoreSecondsJpg) {
    // Nanoseconds are cut off, not rounded: 1700000000.999999999 still gives 1700000000.
    EXPECT_EQ(fs::heic_cache_name("/tmp/photo.heic", fs::FileTime{1700000000, 999'999'999}),
              "ae5bbbf83cc251ef_1700000000.jpg");
    // A missing time and a time before 1970 both become 0, so the name never carries a minus sign.
    EXPECT_EQ(fs::heic_cache_name("/tmp/photo.heic", std::nullopt), "ae5bbbf83cc251ef_0.jpg");
    EXPECT_EQ(fs::heic_cache_name("/tmp/photo.heic", fs::FileTime{-5, 0}), "ae5bbbf83cc251ef_0.jpg");
    // No padding: a hash with leading zero digits is written shorter.
    for (const char* path : {"/", "", "x", "/x/y/z.heic"}) {
        const std::string name = fs::heic_cache_name(path, fs::FileTime{1, 0});
        // Checked against the hash itself, because the point here is the format and not particular
        // values.
        EXPECT_EQ(name, fmt::format("{:x}_1.jpg", fs::heic_path_hash(path)));
        EXPECT_NE(name.front(), '0') << path;
    }
}

TEST(ContentType, ByTheAsciiLowerExtension) {
    // The extension is what follows the last dot of the last path component. A dot in a folder
    // name does not count, a leading dot makes a hidden name, and a trailing slash is ignored, so
    // "/tmp/a.jpg/" is still a JPEG.
    const std::pair<const char*, const char*> cases[] = {
        {"a.jpg", "image/jpeg"},
        {"a.JPEG", "image/jpeg"},
        {"a.png", "image/png"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.bmp", "image/bmp"},
        {"a.svg", "image/svg+xml"},
        {"a.mp4", "video/mp4"},
        {"a.webm", "video/webm"},
        {"video.MOV", "video/quicktime"},
        {"a.m4v", "video/x-m4v"},
        {"a.pdf", "application/pdf"},
        {"a.mp3", "audio/mpeg"},
        {"a.wav", "audio/wav"},
        {"a.aac", "audio/aac"},
        {"a.flac", "audio/flac"},
        {"a.m4a", "audio/mp4"},
        {"a.Ogg", "audio/ogg"},
        {"/x.jpg/notes.txt", "application/octet-stream"},
        {"noext", "application/octet-stream"},
        {".jpg", "application/octet-stream"}, // a hidden name, no extension
        {"/d/.png", "application/octet-stream"},
        {"a.", "application/octet-stream"},
        {"photo.heic", "application/octet-stream"}, // answered as its preview, not raw
        {"photo.heics", "application/octet-stream"},
        {"a.jpgx", "application/octet-stream"},
        {"a.\xC4\xB0PG", "application/octet-stream"}, // no Unicode lower-casing
        {"/tmp/", "application/octet-stream"},
        {"/tmp/a.jpg/", "image/jpeg"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(fs::content_type_of(path), type) << path;
}

TEST(ContentType, HeicAndHeifOnlyAreConverted) {
    for (const char* path : {"a.heic", "b.HEIC", "c.heif", "/x/d.HeIf"})
        EXPECT_TRUE(fs::is_heic_photo(path)) << path;
    // The last literal is split in two because a hex escape takes in all hex digits that follow,
    // and the "e" of "eic" is one.
    for (const char* path : {"a.heics", ".heic", "/x/.heif", "heic", "a.heic.jpg", "a.hei",
                             "a.\xC4\xB0"
                             "eic"})
        EXPECT_FALSE(fs::is_heic_photo(path)) << path;
}

TEST(HeicCacheDir, CreatedWithItsParentsPrivately) {
    test::TempDir tmp;
    const auto dir = tmp / "a" / "b" / "heic_cache";
    fs::create_heic_cache_dir(dir);
    // A second call must succeed quietly, since the folder is already there for later photos.
    fs::create_heic_cache_dir(dir); // already there
    // The parents made on the way are private too, not just the last folder. The mask 07777 also
    // covers the setuid, setgid and sticky bits.
    for (const auto& made : {tmp / "a", tmp / "a" / "b", dir}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
    std::ofstream(tmp / "file") << "x";
    // A file in the folder's own place gives EEXIST (17), while a file in the place of a parent
    // gives ENOTDIR (20) below.
    EXPECT_EQ(error_of([&] { fs::create_heic_cache_dir(tmp / "file"); }),
              "couldn't create the HEIC preview cache: File exists (os error 17)");
    EXPECT_EQ(error_of([&] { fs::create_heic_cache_dir(tmp / "file" / "cache"); }),
              "couldn't create the HEIC preview cache: Not a directory (os error 20)");
}

struct ConversionCase {
    const char* name;
    test::HeicPhoto photo;
    // The orientation in here is not compared. The test accepts 0 or 1 for each case instead.
    test::ImageShape jpeg; // average: within 3
};

TEST(ConvertHeic, UprightOpaqueJpeg) {
    // The fixture paints each colour channel 40, so opaque photos average 40. Orientations 6 and 8
    // swap width and height, and 3 keeps them. The transparent photo tells three outcomes apart:
    // 255 on white, 0 on black, and 40 if alpha were just dropped.
    const ConversionCase cases[] = {
        {"plain", {64, 32, 1, false}, {64, 32, 0, 40}},
        // Turned once by libheif, and not again by a viewer reading a leftover tag.
        {"rotated", {64, 32, 6, false}, {32, 64, 0, 40}},
        {"rotated back", {64, 32, 8, false}, {32, 64, 0, 40}},
        {"upside down", {64, 32, 3, false}, {64, 32, 0, 40}},
        {"transparent", {16, 16, 1, true}, {16, 16, 0, 255}}, // white, not black
    };
    test::TempDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto photo = tmp / (std::string(c.name) + ".heic");
        test::write_heic(photo, c.photo);
        // One folder for each case, so the listing below shows what this conversion alone left
        // behind.
        const auto cache = tmp / c.name;
        std::filesystem::create_directory(cache);
        fs::convert_heic_blocking(fs::SysPath(photo.native()), cache / "out.jpg");
        EXPECT_EQ(names_in(cache), std::set<std::string>{"out.jpg"});
        const auto got = test::read_image(cache / "out.jpg");
        EXPECT_EQ(got.width, c.jpeg.width);
        EXPECT_EQ(got.height, c.jpeg.height);
        // 0 means no tag and 1 means upright, and neither makes a viewer turn the picture.
        EXPECT_TRUE(got.orientation == 0 || got.orientation == 1) << got.orientation;
        // Both HEVC and JPEG are lossy, so the average may drift a little.
        EXPECT_NEAR(got.average, c.jpeg.average, 3);
    }
}

TEST(ConvertHeic, FailuresLeaveNothingBehind) {
    test::TempDir tmp;
    const auto cache = tmp / "cache";
    std::filesystem::create_directory(cache);
    test::write_heic(tmp / "good.heic", {});
    const std::string whole = [&] {
        std::ifstream in(tmp / "good.heic", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // The first half keeps a genuine HEIC beginning, so this file fails later than the plain text
    // does.
    std::ofstream(tmp / "truncated.heic", std::ios::binary) << whole.substr(0, whole.size() / 2);
    std::ofstream(tmp / "text.heic") << "not a photo at all\n";
    std::ofstream(tmp / "empty.heic");
    ::mkfifo((tmp / "pipe.heic").c_str(), 0600);
    // The pipe has no writer, so a converter that opened it and waited would hang here instead of
    // failing.
    for (const char* name : {"truncated.heic", "text.heic", "empty.heic", "missing.heic", "pipe.heic"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of([&] { fs::convert_heic_blocking(fs::SysPath((tmp / name).native()), cache / "out.jpg"); }),
                  "sips failed to convert the HEIC image to JPEG");
        EXPECT_TRUE(names_in(cache).empty());
    }
    // No folder to write the temporary file in: the converter cannot start.
    EXPECT_EQ(error_of([&] {
                  // The source is the good photo, so the missing target folder is the sole cause
                  // of this error.
                  fs::convert_heic_blocking(fs::SysPath((tmp / "good.heic").native()), tmp / "gone" / "out.jpg");
              }),
              "couldn't run sips: No such file or directory (os error 2)");
}

} // namespace
