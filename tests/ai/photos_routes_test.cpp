// GET /api/photos/status and /api/photos/list through the whole back end.
#include "photos_library_fixture.hpp"
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace corvila;
using namespace corvila::test;
namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// One back end serves the whole suite, while each test makes its own PhotosHome. This works
// because the library is looked up again through HOME for each request, so nothing of an earlier
// test's library carries over.
class PhotosRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { backend = new BackendFixture(); }
    static void TearDownTestSuite() {
        delete backend;
        backend = nullptr;
    }

    static RawResponse get(const std::string& target) {
        const auto port = backend->port();
        auto r = raw_request(
            port, request_text("GET", target, port, "authorization: Bearer " + backend->guest_token() + "\r\n"));
        EXPECT_TRUE(r);
        return r.value_or(RawResponse{});
    }
    static Json status() { return Json::parse(get("/api/photos/status").body); }

    static BackendFixture* backend;
};

BackendFixture* PhotosRoutes::backend = nullptr;

TEST_F(PhotosRoutes, ListsTheVisibleAssetsInTheDatabasesOrder) {
    PhotosHome home;
    // The first three rows must not be listed: hidden, trashed, and hidden stored as NULL, which
    // does not count as visible. They have the newest dates, so any that slipped through would
    // head the list.
    const std::vector<AssetRow> rows = {
        {.uuid = "hidden", .date = 900, .hidden = 1},
        {.uuid = "trashed", .date = 901, .trashed = 1},
        {.uuid = "hidden-null", .date = 902, .hidden = std::nullopt},
        {.uuid = "undated", .date = std::nullopt, .directory = "B", .filename = "u.jpg"},
        {.uuid = "zero", .date = 0, .import_name = "Beach.HEIC"},
        {.uuid = "half", .date = 0.5, .width = std::nullopt, .attributes = false},
        {.uuid = "video", .date = 500, .kind = 1, .filename = "v.MOV", .import_name = ""},
        {.uuid = "before", .date = -1.5, .filename = "b.jpg", .import_name = std::nullopt},
        {.uuid = "leap", .date = 59.9999999999, .kind = 2},
        {.uuid = "rounded", .date = 0.9999999999},
    };
    const auto library = home.add_library("Test.photoslibrary", rows);
    // Index 4 is "zero" and index 5 is "half"; reordering the rows means changing these numbers
    // too.
    PhotosHome::add_thumbnail(library, rows[4]);
    stdfs::create_directories(PhotosHome::thumbnail(library, rows[5]).parent_path());
    stdfs::create_symlink(library / "nowhere", PhotosHome::thumbnail(library, rows[5])); // dangling: no thumbnail

    EXPECT_EQ(status(), Json::parse(R"({"available":true})"));
    const auto answer = get("/api/photos/list");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string lib = library.string();
    // Builds one expected entry. The path comes from the stored directory and file name, while
    // `name` is passed separately because it may be the import name.
    auto asset = [&](const char* uuid, const char* name, const std::string& file, Json thumbnail, bool is_video,
                     int width, Json date) {
        return Json{{"uuid", uuid},
                    {"name", name},
                    {"path", lib + "/originals/" + file},
                    {"thumbnail_path", thumbnail},
                    {"is_video", is_video},
                    {"width", width},
                    {"height", 3024},
                    {"date", date}};
    };
    const Json none = nullptr;
    // Newest first by the stored number, with NULL last: 500, 59.99…, 0.99…, 0.5, 0, -1.5, none.
    // "rounded" keeps its place though its date comes out as null. An empty import name is kept as
    // "", while a NULL one or a missing attributes row falls back to the file name. A NULL width
    // becomes 0, and of the kinds here only 1 is a video. 500 seconds are 8 minutes and 20
    // seconds, hence 00:08:20.
    const auto expected = Json::array({
        asset("video", "", "A/v.MOV", none, true, 4032, "2001-01-01T00:08:20+00:00"),
        asset("leap", "IMG.HEIC", "A/IMG.HEIC", none, false, 4032, "2001-01-01T00:00:60+00:00"),
        asset("rounded", "IMG.HEIC", "A/IMG.HEIC", none, false, 4032, none),
        asset("half", "IMG.HEIC", "A/IMG.HEIC", none, false, 0, "2001-01-01T00:00:00.500+00:00"),
        asset("zero", "Beach.HEIC", "A/IMG.HEIC", lib + "/resources/derivatives/A/zero_1_105_c.jpeg", false, 4032,
              "2001-01-01T00:00:00+00:00"),
        asset("before", "b.jpg", "A/b.jpg", none, false, 4032, "2000-12-31T23:59:59.500+00:00"),
        asset("undated", "u.jpg", "B/u.jpg", none, false, 4032, none),
    });
    EXPECT_EQ(Json::parse(answer.body), expected);
}

TEST_F(PhotosRoutes, WithoutALibraryOrItsDatabase) {
    PhotosHome home;
    // Pictures exists but is empty. The list route answers 404 here, while status answers normally
    // with false.
    const auto not_found = get("/api/photos/list");
    EXPECT_EQ(not_found.status, 404);
    EXPECT_EQ(not_found.body, R"({"error":"no Photos Library found under ~/Pictures"})");
    EXPECT_EQ(status(), Json::parse(R"({"available":false})"));

    // A library without its database: listed as there, but never opened for writing.
    stdfs::create_directories(home.pictures() / "Empty.photoslibrary/database");
    // Status goes by the library's name alone, so it can say true for a library that the list
    // route then fails to open.
    EXPECT_EQ(status(), Json::parse(R"({"available":true})"));
    const auto broken = get("/api/photos/list");
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(
        broken.body,
        R"({"error":"couldn't open the Photos library database: error returned from database: (code: 14) unable to open database file"})");
    // Opening must not create the file. Otherwise SQLite would leave an empty database inside the
    // user's library and report a missing table instead.
    EXPECT_FALSE(stdfs::exists(home.pictures() / "Empty.photoslibrary/database/Photos.sqlite"));

    ::unsetenv("HOME");
    // With HOME unset there is no Pictures folder to look in, which counts as having no library
    // and not as a failure of its own.
    EXPECT_EQ(status(), Json::parse(R"({"available":false})"));
    EXPECT_EQ(get("/api/photos/list").status, 404);
}

TEST_F(PhotosRoutes, ADatabaseWithoutTheTablesAnswersItsError) {
    PhotosHome home;
    const auto library = home.pictures() / "Odd.photoslibrary";
    stdfs::create_directories(library / "database");
    // The database object is a temporary that closes at the end of this statement, so the file is
    // complete before its size and time are taken.
    SQLite::Database(library.string() + "/database/Photos.sqlite", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
        .exec("CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY)");
    struct stat before {};
    ::stat((library / "database/Photos.sqlite").c_str(), &before);
    const auto answer = get("/api/photos/list");
    EXPECT_EQ(answer.status, 500);
    // The ZASSET table here also lacks most of its columns, but SQLite looks up the tables of a
    // query before its columns, so the missing table is what gets reported. The database did open,
    // so the "couldn't open" prefix is absent.
    EXPECT_EQ(answer.body,
              R"({"error":"error returned from database: (code: 1) no such table: ZADDITIONALASSETATTRIBUTES"})");
    struct stat after {};
    ::stat((library / "database/Photos.sqlite").c_str(), &after);
    // Even a failing query must leave the library's file as it was, in size and modification time.
    EXPECT_EQ(before.st_size, after.st_size);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

} // namespace
