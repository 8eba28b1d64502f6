// The AI settings, scan locations, scans, status and reset through the real server.
#include "ai/init_state.hpp"
#include "app/backend.hpp"
#include "support/http_test_server.hpp"
#include "support/route_harness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

using namespace corvila;
using namespace corvila::test;
using Json = nlohmann::ordered_json;
namespace stdfs = std::filesystem;

namespace {

// A body that parses as JSON but has the wrong shape gets 422 and starts with this text. A body
// that doesn't parse gets 400 and a different text.
const std::string MISFIT = "Failed to deserialize the JSON body into the target type: ";
// The status while nothing has been claimed. The settings test expects it both before and after an
// empty PUT, which shows that `{}` starts no download.
const std::string FRESH_STATUS = R"({"enabled":false,"pending":0,"processing":0,"done_today":0,"error":0,)"
                                 R"("model_status":"not_downloaded","model_download_progress":null,"model_error":null,)"
                                 R"("face_model_status":"not_downloaded","face_model_download_progress":null})";

// The ordered JSON type keeps the fields in the order written here. "{time}" holds the place of
// the update time, which changes from run to run; before the first PUT the answer carries the
// fixed 1970 time instead, so that case is spelled out.
std::string settings(bool enabled, bool faces, bool tagging) {
    return Json{{"enabled", enabled},
                {"face_recognition_enabled", faces},
                {"image_tagging_enabled", tagging},
                {"updated_at", "{time}"}}
        .dump();
}

// A back end whose AI downloads go to `hosts`, and which finds no runtime of its own.
class AiRoutes : public testing::Test {
protected:
    // The server goes first, so the downloads it holds end before the back end stops.
    void TearDown() override {
        hosts_.reset();
        harness_.reset();
    }

    // The download hosts hold every request until the test ends.
    std::unique_ptr<HttpTestServer> hosts_ = std::make_unique<HttpTestServer>(
        [](const RecordedRequest&) { return CannedAnswer{.delay = std::chrono::seconds(60)}; });
    // The lambda reads hosts_, so hosts_ must stay declared above harness_: members are
    // initialised in the order of their declaration.
    std::unique_ptr<RouteHarness> harness_ = std::make_unique<RouteHarness>([this](BackendConfig& config) {
        auto ai = ai::default_ai_config();
        // A runtime installed on the test machine would otherwise be found, and the runtime
        // request that the settings test waits for would never be made.
        ai.system_runtimes.clear();
        // Both kinds of download go to the one test server, so its request count covers the model
        // and the runtime together.
        ai.model_host = ai.runtime_host = hosts_->url("");
        // Without a pin the runtime download is refused before it makes a request. This one lets
        // the request go out; no archive arrives to be checked against it, because the host holds
        // its answer.
        ai.runtime_archive_sha256 = std::string(64, '0');
        config.ai_config = ai;
    });
    // Both references point into the objects that TearDown destroys, so they are good for the
    // length of a test body and no longer.
    HttpTestServer& hosts = *hosts_;
    RouteHarness& h = *harness_;

    // Gives the member as JSON text, so a string keeps its quotes ("\"downloading\""), a number
    // reads "8" and a null reads "null". A missing member makes at() throw, which fails the test.
    std::string field(const std::string& target, const std::string& member) {
        return Json::parse(h.call({"GET", target}).body).at(member).dump();
    }
};

TEST_F(AiRoutes, SettingsMergeAndClaimTheDownloadsOfTheFeaturesThatAreOn) {
    // The cases run in order, each on the settings the one before left. A null member counts as
    // absent, so image tagging stays on in the PUT that sends null, and the unknown "x" is
    // ignored. The refused bodies change nothing. In {"enabled":"yes"} the reported column 16 is
    // the closing quote of "yes", the end of the value that doesn't fit.
    h.expect_cases({
        {{"GET", "/api/ai/settings"},
         {200, R"({"enabled":false,"face_recognition_enabled":false,"image_tagging_enabled":false,)"
               R"("updated_at":"1970-01-01T00:00:00Z"})"}},
        {{"GET", "/api/ai/status"}, {200, FRESH_STATUS}},
        {{"PUT", "/api/ai/settings", "{}"}, {200, settings(false, false, false)}},
        {{"GET", "/api/ai/status"}, {200, FRESH_STATUS}},
        // The master switch stays off, yet the model's download starts.
        {{"PUT", "/api/ai/settings", R"({"image_tagging_enabled":true})"}, {200, settings(false, false, true)}},
        {{"PUT", "/api/ai/settings", R"({"image_tagging_enabled":null,"face_recognition_enabled":true,"x":1})"},
         {200, settings(false, true, true)}},
        {{"GET", "/api/ai/settings"}, {200, settings(false, true, true)}},
        {{"PUT", "/api/ai/settings", R"({"enabled":"yes"})"},
         {422, MISFIT + "enabled: invalid type: string \"yes\", expected a boolean at line 1 column 16"}},
        {{"PUT", "/api/ai/settings", "{"},
         {400, "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"}},
        {{"PUT", "/api/ai/settings", R"({"enabled":false,"face_recognition_enabled":false})"},
         {200, settings(false, false, true)}},
    });
    // The last PUT turned face recognition off again and the master switch was never on, yet both
    // downloads go on: changing a setting doesn't cancel what an earlier one started.
    EXPECT_EQ(field("/api/ai/status", "model_status"), R"("downloading")");
    EXPECT_EQ(field("/api/ai/status", "face_model_status"), R"("downloading")");
    // The host has sent nothing yet, so there is no size to measure progress against.
    EXPECT_EQ(field("/api/ai/status", "model_download_progress"), "null");
    EXPECT_EQ(field("/api/ai/status", "model_error"), "null");
    // One request however many PUTs: the model's download fetches the missing runtime
    // itself, and the runtime's claim finds that download running.
    for (int i = 0; i < 200 && hosts.request_count() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A second, unwanted request gets a little time to arrive; counting at once could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(hosts.request_count(), 1u);
    // The single request is for the runtime archive and not the model, which shows that the
    // model's task gets the runtime first.
    EXPECT_EQ(hosts.requests()[0].target, ai::default_ai_config().runtime_archive_path);
    // The token and the body are good, so the refusal is due to the headers alone: 415 means the
    // body wasn't declared as a type the route takes.
    const auto plain = h.call_with_headers({"PUT", "/api/ai/settings", "{}"}, "", h.account().token);
    EXPECT_EQ(plain.status, 415);
    EXPECT_EQ(h.call({"GET", "/api/ai/settings"}, "").status, 401);
}

TEST_F(AiRoutes, LocationsAreStoredAsSentAndKeepTheirFirstTime) {
    h.expect_cases({
        {{"POST", "/api/ai/locations", R"({"path":" \u3000 "})"}, {400, R"({"error":"path is required"})"}},
        {{"POST", "/api/ai/locations", "{}"}, {422, MISFIT + "missing field `path` at line 1 column 2"}},
        {{"POST", "/api/ai/locations", R"({"path":" /photos "})"},
         {200, R"({"path":" /photos ","added_at":"{time}"})"}},
        {{"POST", "/api/ai/locations", R"({"path":"/later"})"}, {200, R"({"path":"/later","added_at":"{time}"})"}},
    });
    // The answers are compared with "{time}" in place of the time, so the stored value is read
    // from the database to show that a repeated POST leaves it alone.
    const auto first = h.column("SELECT added_at FROM ai_scan_locations WHERE path = ' /photos '");
    h.expect_cases({
        {{"POST", "/api/ai/locations", R"({"path":" /photos "})"},
         {200, R"({"path":" /photos ","added_at":"{time}"})"}},
    });
    EXPECT_EQ(h.column("SELECT added_at FROM ai_scan_locations WHERE path = ' /photos '"), first);
    const auto listed = Json::parse(h.call({"GET", "/api/ai/locations"}).body);
    // The repeated POST added no second row, and it didn't move " /photos " ahead of "/later"
    // either.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].at("path"), "/later");
    EXPECT_EQ(listed[1].at("added_at"), first.at(0));
    // Deleting takes the exact stored text. "/photos" without its spaces matches no row, which is
    // still a 200, with deleted false. The second query is percent-decoded to " /photos " and
    // finds the row.
    h.expect_cases({
        {{"DELETE", "/api/ai/locations?path=/photos"}, {200, R"({"deleted":false})"}},
        {{"DELETE", "/api/ai/locations?path=%20%2Fphotos%20"}, {200, R"({"deleted":true})"}},
        {{"DELETE", "/api/ai/locations"}, {400, "Failed to deserialize query string: missing field `path`"}},
        {{"GET", "/api/ai/locations"}, {200, R"([{"path":"/later","added_at":"{time}"}])"}},
    });
}

TEST_F(AiRoutes, ScansAreRefusedUntilAFeatureIsOnThenQueueEachImageOnce) {
    // The top folder holds two images and a text file, the subfolder one more image. With both
    // features on, an image gives two queue rows, one for each kind of work.
    const auto folder = h.backend().data_dir() / "pics";
    stdfs::create_directories(folder / "sub");
    // The files are empty, so the counts below can depend on names alone; "b.PNG" shows that the
    // case of the extension doesn't matter.
    for (const char* name : {"a.jpg", "b.PNG", "c.txt", "sub/d.gif"})
        std::ofstream(folder / name).flush();
    const std::string scan = Json{{"path", folder.string()}}.dump();
    // The first scan names a missing folder but is told that AI is off, so the switches are
    // checked before the path. After that, a.jpg and b.PNG give 2 x 2 = 4 rows, a repeat gives 0,
    // and the recursive scan adds the 2 rows of sub/d.gif. A single file isn't a folder to scan,
    // hence the 404. In scan-paths, new.webp gets its 2 rows without existing on disk, while the
    // folder adds none.
    h.expect_cases({
        {{"POST", "/api/ai/scan", R"({"path":"/no/such/folder"})"},
         {400, R"({"error":"AI features are not enabled"})"}},
        {{"PUT", "/api/ai/settings", R"({"enabled":true})"}, {200, settings(true, false, false)}},
        {{"POST", "/api/ai/scan-paths", R"({"paths":[]})"},
         {400, R"({"error":"enable image tagging or face recognition first"})"}},
        {{"PUT", "/api/ai/settings", R"({"face_recognition_enabled":true,"image_tagging_enabled":true})"},
         {200, settings(true, true, true)}},
        {{"POST", "/api/ai/scan", "{}"}, {422, MISFIT + "missing field `path` at line 1 column 2"}},
        {{"POST", "/api/ai/scan", scan}, {200, R"({"enqueued":4})"}},
        {{"POST", "/api/ai/scan", scan}, {200, R"({"enqueued":0})"}},
        {{"POST", "/api/ai/scan", Json{{"path", folder.string()}, {"recursive", true}}.dump()},
         {200, R"({"enqueued":2})"}},
        {{"POST", "/api/ai/scan", Json{{"path", (folder / "a.jpg").string()}}.dump()},
         {404, Json{{"error", "path not found: " + (folder / "a.jpg").string()}}.dump()}},
        {{"POST", "/api/ai/scan-paths", Json{{"paths", {(folder / "new.webp").string(), folder.string()}}}.dump()},
         {200, R"({"enqueued":2})"}},
        {{"POST", "/api/ai/scan-paths", R"({"paths":[]})"}, {200, R"({"enqueued":0})"}},
        {{"POST", "/api/ai/scan-paths", R"({"paths":"x"})"},
         {422, MISFIT + "paths: invalid type: string \"x\", expected a sequence at line 1 column 12"}},
    });
    // Both components are still on their way, so every row waits.
    EXPECT_EQ(field("/api/ai/status", "pending"), "8");
    // Within one image the tag row goes in before the face row.
    EXPECT_EQ(h.column("SELECT kind FROM scan_queue ORDER BY rowid LIMIT 2"),
              (std::vector<std::string>{"tag", "face"}));
}

TEST_F(AiRoutes, ResetRemovesWhatTheAiMadeAndKeepsTheUsersOwn) {
    // The crops folder is set up as a symbolic link to a folder elsewhere. A reset that followed
    // the link would delete kept.jpg, which lies outside the AI's own folder.
    const auto crops = h.backend().data_dir() / "face_crops";
    const auto target = h.backend().data_dir() / "crops_elsewhere";
    stdfs::create_directories(target);
    std::ofstream(target / "kept.jpg").flush();
    stdfs::create_directory_symlink(target, crops);
    // One face is automatic and one manual. Unlike tags, faces go whatever their source, so the
    // reset reports 2.
    h.sql("INSERT INTO faces (id, path, bbox_x, bbox_y, bbox_w, bbox_h, embedding, person_id, source, detected_at) "
          "VALUES ('f1', '/a.jpg', 0, 0, 1, 1, x'00', NULL, 'auto', 'x'), "
          "('f2', '/b.jpg', 0, 0, 1, 1, x'00', 'p1', 'manual', 'x')");
    h.sql("INSERT INTO people (id, name, cover_face_id, created_at) VALUES ('p1', 'Pat', 'f2', 'x')");
    // Only rows whose source is 'ai' are to go: t1 and t3. The tag 'beach' exists from both
    // sources, so it loses one row and keeps the other.
    h.sql("INSERT INTO file_tags (id, path, tag, created_at, source) VALUES "
          "('t1', '/a.jpg', 'beach', 'x', 'ai'), ('t2', '/b.jpg', 'beach', 'x', 'manual'), "
          "('t3', '/a.jpg', 'sky', 'x', 'ai'), ('t4', '/c.jpg', 'mine', 'x', 'manual')");
    // A category row lives as long as some file still carries its tag. 'beach' stays through t2
    // and 'mine' through t4; 'sky' loses its last file, and 'orphan' never had one, so both go,
    // whatever their category.
    h.sql("INSERT INTO tag_categories (tag, category_id, updated_at) VALUES ('beach', 'ai', 'x'), ('sky', 'ai', 'x'), "
          "('mine', 'default', 'x'), ('orphan', 'default', 'x')");
    // Finished work is cleared from the queue too, so a later scan can queue the same image again.
    h.sql("INSERT INTO scan_queue (id, path, kind, status, enqueued_at) VALUES ('q1', '/a.jpg', 'tag', 'done', 'x')");
    h.sql("INSERT INTO ai_scan_locations (path, added_at) VALUES ('/photos', 'x')");
    h.expect_cases({
        {{"PUT", "/api/ai/settings", R"({"enabled":true})"}, {200, settings(true, false, false)}},
        {{"POST", "/api/ai/reset"}, {200, R"({"faces_deleted":2,"people_deleted":1,"tags_deleted":2})"}},
    });
    EXPECT_EQ(h.column("SELECT id FROM file_tags ORDER BY id"), (std::vector<std::string>{"t2", "t4"}));
    EXPECT_EQ(h.column("SELECT tag FROM tag_categories ORDER BY tag"), (std::vector<std::string>{"beach", "mine"}));
    // UNION ALL matters here: a plain UNION would merge the three equal zeros into one row.
    EXPECT_EQ(h.column("SELECT COUNT(*) FROM faces UNION ALL SELECT COUNT(*) FROM people UNION ALL "
                       "SELECT COUNT(*) FROM scan_queue"),
              (std::vector<std::string>{"0", "0", "0"}));
    // Scan locations and settings are the user's choices, so they outlive the reset.
    EXPECT_EQ(h.column("SELECT path FROM ai_scan_locations"), (std::vector<std::string>{"/photos"}));
    EXPECT_EQ(h.column("SELECT enabled FROM ai_settings"), (std::vector<std::string>{"1"}));
    // The link went, its target stayed; a private folder took its place.
    EXPECT_TRUE(stdfs::exists(target / "kept.jpg"));
    EXPECT_FALSE(stdfs::is_symlink(crops));
    EXPECT_TRUE(stdfs::is_directory(crops));
    // The new folder is open to its owner alone (0700), as the crops show people's faces.
    EXPECT_EQ(stdfs::status(crops).permissions() & stdfs::perms::all, stdfs::perms::owner_all);

    // The crops path is now a real folder, so this reset must empty it even though there are no
    // rows left to delete.
    std::ofstream(crops / "old.jpg").flush();
    h.expect_cases({{{"POST", "/api/ai/reset"}, {200, R"({"faces_deleted":0,"people_deleted":0,"tags_deleted":0})"}}});
    EXPECT_TRUE(stdfs::is_empty(crops));
    // With the folder gone altogether, a reset must still succeed and leave an empty one in place.
    stdfs::remove(crops);
    h.expect_cases({{{"POST", "/api/ai/reset"}, {200, R"({"faces_deleted":0,"people_deleted":0,"tags_deleted":0})"}}});
    EXPECT_TRUE(stdfs::is_directory(crops));
}

TEST_F(AiRoutes, AResetStopsAtTheFirstFailingStatement) {
    const auto crops = h.backend().data_dir() / "face_crops";
    stdfs::create_directories(crops);
    std::ofstream(crops / "kept.jpg").flush();
    // SQLite triggers run once for each affected row, so the trigger below needs an 'ai' tag for
    // the reset to delete. Without this row the reset would go through.
    h.sql("INSERT INTO file_tags (id, path, tag, created_at, source) VALUES ('t1', '/a.jpg', 'sky', 'x', 'ai')");
    h.sql("INSERT INTO scan_queue (id, path, kind, enqueued_at) VALUES ('q1', '/a.jpg', 'tag', 'x')");
    // RAISE(ABORT) makes the tag deletion fail with a text of its own, which the 500 answer must
    // then pass on.
    h.sql("CREATE TRIGGER keep_tags BEFORE DELETE ON file_tags BEGIN SELECT RAISE(ABORT, 'tags are kept'); END");
    const auto answer = h.call({"POST", "/api/ai/reset"});
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find("tags are kept"), std::string::npos) << answer.body;
    // The queue row and the crop file both outlive the failure: files are not touched once a
    // statement has failed, so rows and crops don't drift apart.
    EXPECT_EQ(h.column("SELECT COUNT(*) FROM scan_queue"), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(stdfs::exists(crops / "kept.jpg"));
}

} // namespace
