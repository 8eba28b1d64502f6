// The face and people routes through the whole back end, over faces written straight
// into its data.store.
#include "ai/face_rows.hpp"
#include "support/backend_fixture.hpp"
#include "support/files.hpp"
#include "support/raw_http.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace corvila;
using namespace corvila::test;
namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Sends raw HTTP requests to one back end shared by the whole suite, and checks the answer
// together with the rows and crop files left behind. A test seeds faces and people through its own
// connection to the back end's data.db, calls a route, then reads the same tables back, so both
// the wire format and the stored effect are covered. The back end outlives the single tests, so
// SetUp empties both tables and the crop folder before each one. Because covers refer to faces, a
// test adds a face before the person, or the update, that names it as cover.
class FacesRoutes : public ::testing::Test {
protected:
    // This has to run before a fixture object is built, because the initialisers of store and
    // crops already read backend->data_dir(). GoogleTest guarantees that order.
    static void SetUpTestSuite() { backend = new BackendFixture(); }
    static void TearDownTestSuite() {
        delete backend;
        backend = nullptr;
    }

    void SetUp() override {
        // People go before faces because cover_face_id refers to a face: the referring rows leave
        // before the rows they point to.
        store.execute("DELETE FROM people");
        store.execute("DELETE FROM faces");
        // The folder is made again at once, since crop() writes straight into it and one test
        // later expects it to be empty.
        stdfs::remove_all(crops);
        stdfs::create_directories(crops);
    }

    // The content type is sent only when there is a body, even an invalid one. A failed exchange
    // is recorded as a test failure and yields a default response, because a fatal ASSERT cannot
    // be used in a function that returns a value.
    static RawResponse call(const std::string& method, const std::string& target,
                            const std::optional<std::string>& body = std::nullopt, bool signed_in = true) {
        std::string headers;
        if (signed_in) headers += "authorization: Bearer " + backend->guest_token() + "\r\n";
        if (body) headers += "content-type: application/json\r\n";
        const auto port = backend->port();
        auto r = raw_request(port, request_text(method, target, port, headers, body.value_or("")));
        EXPECT_TRUE(r) << method << " " << target;
        return r.value_or(RawResponse{});
    }
    // The status check does not stop the test, so an error answered in plain text is reported
    // first and then makes the parse throw, which ends the test.
    static Json call_json(const std::string& method, const std::string& target,
                          const std::optional<std::string>& body = std::nullopt) {
        auto r = call(method, target, body);
        EXPECT_EQ(r.status, 200) << method << " " << target << ": " << r.body;
        return Json::parse(r.body);
    }

    // A crop image in the back end's face_crops folder; its path.
    std::string crop(const std::string& name) const {
        // The content does not matter: the tests only look at whether the file is still there.
        write_text(crops / name, "jpeg");
        return (crops / name).string();
    }
    // An empty result means the column is NULL, that is, the person has no cover.
    std::optional<std::string> cover_of(const std::string& person) {
        return store.query_one("SELECT cover_face_id FROM people WHERE id = ?", person)
            .get<std::optional<std::string>>("cover_face_id");
    }
    std::optional<std::string> person_of(const std::string& face) {
        return store.query_one("SELECT person_id FROM faces WHERE id = ?", face)
            .get<std::optional<std::string>>("person_id");
    }
    std::string source_of(const std::string& face) {
        return store.query_one("SELECT source FROM faces WHERE id = ?", face).get<std::string>("source");
    }
    // The table name is joined into the SQL because a name cannot be bound as a parameter; pass
    // only fixed literals.
    std::int64_t count(const std::string& table) {
        return store.query_one("SELECT COUNT(*) AS n FROM " + table).get<std::int64_t>("n");
    }
    // Compares the stored name exactly, letter case included, unlike the lookup in the labelling
    // route. That lets a test tell a reused person from a newly created one.
    std::optional<std::string> person_named_exactly(const std::string& name) {
        auto row = store.query_optional("SELECT id FROM people WHERE name = ?", name);
        if (!row) return std::nullopt;
        return row->get<std::string>("id");
    }

    // Zero padding gives each stamp the same width, so sorting the text sorts the times: at(201)
    // is 00:03:21 and at(500) is 00:08:20. Keep the argument from 0 to 3599, since minutes do not
    // carry into the hour.
    static std::string at(int second) {
        char text[40];
        std::snprintf(text, sizeof text, "2026-01-01T00:%02d:%02d+00:00", second / 60, second % 60);
        return text;
    }

    static BackendFixture* backend;
    // A second connection to the file the back end uses, opened anew for each test object. Rows
    // written here are what the routes see, and their changes are read back through it.
    db::Connection store{backend->data_dir() / "data.db"};
    stdfs::path crops = backend->data_dir() / "face_crops";
};

BackendFixture* FacesRoutes::backend = nullptr;

// A null member becomes the text "null", so a list with unassigned faces can be compared as plain
// strings.
std::vector<std::string> ids_of(const Json& faces, const char* member = "id") {
    std::vector<std::string> ids;
    for (const auto& face : faces)
        ids.push_back(face[member].is_null() ? "null" : face[member].get<std::string>());
    return ids;
}

} // namespace

TEST_F(FacesRoutes, EveryRouteChecksTheSessionFirst) {
    add_face(store, {.id = "f1"});
    struct Case {
        const char *method, *target;
        std::optional<std::string> body;
    };
    // Two of these are malformed as well, limit=abc and the body "not json". They must still
    // answer 401, which shows that the session is checked before the query or the body is looked
    // at.
    const Case cases[] = {
        {"GET", "/api/ai/faces?path=/photos/a.jpg", std::nullopt},
        {"GET", "/api/ai/faces/unlabeled?limit=abc", std::nullopt},
        {"POST", "/api/ai/faces/rematch", R"({"path":"/photos/a.jpg"})"},
        {"POST", "/api/ai/faces/dismiss", R"({"ids":["f1"]})"},
        {"PUT", "/api/ai/faces/f1", R"({"name":"Anna"})"},
        {"DELETE", "/api/ai/faces/f1", std::nullopt},
        {"GET", "/api/ai/people", std::nullopt},
        {"POST", "/api/ai/people", "not json"},
    };
    for (const auto& c : cases) {
        auto r = call(c.method, c.target, c.body, false);
        EXPECT_EQ(r.status, 401) << c.method << " " << c.target;
        EXPECT_EQ(r.body, R"({"error":"missing authorization header"})") << c.method << " " << c.target;
    }
    // The dismiss, label and delete requests all aim at an existing face, so an unchanged row
    // proves that none of them ran.
    EXPECT_EQ(count("faces"), 1);
    EXPECT_EQ(count("people"), 0);
    EXPECT_EQ(source_of("f1"), "auto");
}

TEST_F(FacesRoutes, RequestsThatDoNotFitAreRefusedAndChangeNothing) {
    add_face(store, {.id = "f1"});
    add_person(store, "p1", "Anna");
    struct Case {
        const char *method, *target;
        std::optional<std::string> body;
        int status;
        // False leaves the content type out although a body is sent, which is what the 415 cases
        // need.
        bool json_type = true;
    };
    // A missing, repeated or unreadable query value and broken JSON give 400; the first dismiss
    // body lacks its closing brace. Valid JSON of the wrong shape gives 422, and a body without
    // the JSON content type gives 415.
    const Case cases[] = {
        {"GET", "/api/ai/faces", std::nullopt, 400},
        {"GET", "/api/ai/faces?path=/a&path=/b", std::nullopt, 400},
        {"GET", "/api/ai/faces/unlabeled?limit=abc", std::nullopt, 400},
        {"GET", "/api/ai/faces/unlabeled?limit=1.5", std::nullopt, 400},
        {"GET", "/api/ai/faces/unlabeled?limit=1&limit=2", std::nullopt, 400},
        {"POST", "/api/ai/faces/rematch", R"({"path":"/photos/a.jpg"})", 415, false},
        {"POST", "/api/ai/faces/rematch", R"({})", 422},
        {"POST", "/api/ai/faces/dismiss", R"({"ids":["f1"])", 400},
        {"POST", "/api/ai/faces/dismiss", R"({"ids":[1]})", 422},
        {"POST", "/api/ai/faces/dismiss", R"({"ids":"f1"})", 422},
        {"PUT", "/api/ai/faces/f1", R"({"person_id":5})", 422},
        {"PUT", "/api/ai/faces/f1", R"({"name":"Anna"})", 415, false},
        {"POST", "/api/ai/people", R"({})", 422},
        {"POST", "/api/ai/people", R"({"name":null})", 422},
    };
    for (const auto& c : cases) {
        // The headers are built here rather than through call(), which would add the content type
        // to each request that has a body.
        std::string headers = "authorization: Bearer " + backend->guest_token() + "\r\n";
        if (c.json_type) headers += "content-type: application/json\r\n";
        const auto port = backend->port();
        auto r = raw_request(port, request_text(c.method, c.target, port, headers, c.body.value_or("")));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.method << " " << c.target << " " << c.body.value_or("") << ": " << r->body;
        // These refusals are plain text, while those the labelling route decides on itself, such
        // as an unknown person, are JSON objects with an error member.
        EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8") << c.target;
    }
    EXPECT_EQ(count("faces"), 1);
    EXPECT_EQ(count("people"), 1);
    EXPECT_EQ(source_of("f1"), "auto");
    EXPECT_EQ(person_of("f1"), std::nullopt);
}

TEST_F(FacesRoutes, AFaceIsWrittenMemberByMemberWithItsFloatsShortest) {
    add_person(store, "p1", "Anna");
    // 12.34f widened to a double is about 12.3400002, yet the answer must read 12.34: the stored
    // double is written with the shortest digits that identify the float. Whole numbers keep a
    // ".0", and the small value takes the form 1e-07.
    add_face(store, {.id = "f1",
                     .person_id = "p1",
                     .source = "manual",
                     .crop_path = "/crops/f1.jpg",
                     .bbox_x = static_cast<double>(12.34f),
                     .bbox_y = 0.1,
                     .bbox_w = 10,
                     .bbox_h = static_cast<double>(1e-7f),
                     .confidence = std::nullopt});
    // The person "gone" has no row. The face must still be listed with its person_id, and with a
    // null person_name, so a join that drops unmatched faces would fail here.
    add_face(store, {.id = "f2", .person_id = "gone", .detected_at = at(1), .confidence = static_cast<double>(0.987f)});
    EXPECT_EQ(call("GET", "/api/ai/faces?path=/photos/a.jpg").body,
              R"([{"id":"f1","path":"/photos/a.jpg","bbox_x":12.34,"bbox_y":0.1,"bbox_w":10.0,"bbox_h":1e-07,)"
              R"("person_id":"p1","person_name":"Anna","confidence":null,"crop_path":"/crops/f1.jpg",)"
              R"("source":"manual","detected_at":"2026-01-01T00:00:00+00:00"},)"
              R"({"id":"f2","path":"/photos/a.jpg","bbox_x":0.25,"bbox_y":0.5,"bbox_w":10.0,"bbox_h":20.0,)"
              R"("person_id":"gone","person_name":null,"confidence":0.987,"crop_path":null,)"
              R"("source":"auto","detected_at":"2026-01-01T00:00:01+00:00"}])");
}

TEST_F(FacesRoutes, TheFacesOfExactlyThatPathOldestFirst) {
    add_face(store, {.id = "late", .path = "/p/a.jpg", .detected_at = at(30)});
    add_face(store, {.id = "early", .path = "/p/a.jpg", .detected_at = at(10)});
    // The near misses are a longer path that starts with the wanted one, another letter case, and
    // an underscore in place of the dot. They are dated before both real matches, so a looser
    // comparison would list them first.
    add_face(store, {.id = "below", .path = "/p/a.jpg/b.jpg", .detected_at = at(5)});
    add_face(store, {.id = "case", .path = "/p/A.jpg", .detected_at = at(5)});
    add_face(store, {.id = "like", .path = "/p/a_jpg", .detected_at = at(5)});
    EXPECT_EQ(ids_of(call_json("GET", "/api/ai/faces?path=/p/a.jpg")), (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(call("GET", "/api/ai/faces?path=/p/none.jpg").body, "[]");
}

TEST_F(FacesRoutes, UnlabeledFacesNewestFirstWithTheirLimit) {
    // One face more than the default limit of 200, so the answer without a limit runs from u200
    // down to u1 and leaves out u0.
    for (int i = 0; i < 201; ++i)
        add_face(store, {.id = "u" + std::to_string(i), .detected_at = at(i)});
    add_person(store, "p1", "Anna");
    // Both labelled faces are newer than the rest and would come first if they slipped in. The
    // second shows that a person_id counts as a label even when no such person exists.
    add_face(store, {.id = "named", .person_id = "p1", .detected_at = at(500)});
    add_face(store, {.id = "dangling", .person_id = "gone", .detected_at = at(501)});

    const auto unlimited = call_json("GET", "/api/ai/faces/unlabeled");
    ASSERT_EQ(unlimited.size(), 200u);
    EXPECT_EQ(unlimited.front()["id"], "u200");
    EXPECT_EQ(unlimited.back()["id"], "u1");
    struct Case {
        const char* query;
        std::size_t size;
    };
    // Zero gives an empty list, a negative number lifts the limit, and %2B3 decodes to +3 and is
    // read as 3. An unrelated parameter leaves the default of 200 in force.
    for (const auto& c : {Case{"?limit=0", 0}, Case{"?limit=-1", 201}, Case{"?limit=-7", 201}, Case{"?limit=%2B3", 3},
                          Case{"?limit=250", 201}, Case{"?other=1", 200}}) {
        const auto faces = call_json("GET", std::string("/api/ai/faces/unlabeled") + c.query);
        EXPECT_EQ(faces.size(), c.size) << c.query;
        // limit=0 answers with an empty array, which has no front element to look at.
        if (!faces.empty()) {
            EXPECT_EQ(faces.front()["id"], "u200") << c.query;
        }
    }
}

TEST_F(FacesRoutes, LabellingRefusals) {
    add_person(store, "p1", "Anna", std::nullopt);
    add_face(store, {.id = "f1"});
    struct Case {
        const char* body;
        int status;
        const char* error;
    };
    // A person_id that is present decides alone: an empty one is looked up and not found, and an
    // unknown one does not fall back to the name beside it. Null counts as absent, and a name of
    // nothing but whitespace counts as no name.
    const Case cases[] = {
        {R"({"person_id":""})", 404, "person not found"},
        {R"({"person_id":"nobody","name":"Anna"})", 404, "person not found"},
        {R"({})", 400, "person_id or name is required"},
        {R"({"name":"  \t"})", 400, "person_id or name is required"},
        {R"({"person_id":null,"name":null})", 400, "person_id or name is required"},
    };
    for (const auto& c : cases) {
        auto r = call("PUT", "/api/ai/faces/f1", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, Json({{"error", c.error}}).dump()) << c.body;
    }
    EXPECT_EQ(person_of("f1"), std::nullopt);
    EXPECT_EQ(source_of("f1"), "auto");
    EXPECT_EQ(cover_of("p1"), std::nullopt);
    EXPECT_EQ(count("people"), 1);
}

TEST_F(FacesRoutes, NamesMatchApartFromAsciiLetterCaseOnly) {
    add_person(store, "anna", "Anna");
    add_person(store, "emile", "Émile");
    struct Case {
        const char* name;
        std::optional<std::string> existing; // else a new person named as sent
    };
    // Only A to Z fold. "ÉMILE" finds "Émile" because the first letter is identical and the rest
    // is ASCII, while "émile" starts with a different letter and makes a new person. Surrounding
    // spaces are kept and count, and the underscore and percent sign are ordinary characters, not
    // wildcards.
    const Case cases[] = {
        {"ANNA", "anna"},        {"anna", "anna"},         {"Anna", "anna"},       {"ÉMILE", "emile"},
        {"émile", std::nullopt}, {" Anna ", std::nullopt}, {"A_na", std::nullopt}, {"%", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string face = "f" + std::to_string(n++);
        // Each case labels a face of its own, so no result depends on an earlier label.
        add_face(store, {.id = face});
        const auto answer = call_json("PUT", "/api/ai/faces/" + face, Json({{"name", c.name}}).dump());
        if (c.existing) {
            EXPECT_EQ(answer["person_id"], *c.existing) << c.name;
        } else {
            // The fallback text matches no real id, so a person that was not created shows up as a
            // mismatch.
            EXPECT_EQ(answer["person_id"], person_named_exactly(c.name).value_or("missing")) << c.name;
            EXPECT_EQ(answer["person_name"], c.name);
        }
        EXPECT_EQ(answer["source"], "manual") << c.name;
    }
    // Matching by another spelling must leave the stored name alone: "Anna" is neither renamed to
    // "ANNA" nor joined by a second row.
    EXPECT_EQ(person_named_exactly("Anna"), "anna");
    EXPECT_EQ(person_named_exactly("ANNA"), std::nullopt);
    // Two seeded people plus the four cases without an existing match.
    EXPECT_EQ(count("people"), 2 + 4);
}

TEST_F(FacesRoutes, LabellingMovesCoversWithTheFace) {
    // The times run a1, a3, a2, b1, so the oldest remaining face differs from the next one by id.
    add_face(store, {.id = "a1", .detected_at = at(1)});
    add_face(store, {.id = "a2", .detected_at = at(3)});
    add_face(store, {.id = "a3", .detected_at = at(2)});
    add_face(store, {.id = "b1", .detected_at = at(4)});
    add_person(store, "A", "Ada", "a1");
    add_person(store, "B", "Bea", "b1");
    for (const auto* face : {"a1", "a2", "a3"})
        store.execute("UPDATE faces SET person_id = 'A' WHERE id = ?", face);
    store.execute("UPDATE faces SET person_id = 'B' WHERE id = 'b1'");

    // The cover leaves with its face: the oldest face left, and none once none is left.
    struct Step {
        const char* face;
        std::optional<std::string> a_cover;
    };
    // Moving a1 takes A's cover away, and a3 at second 2 beats a2 at second 3. Moving a2 changes
    // nothing, as it was not the cover. Moving a3 leaves A without faces and so without a cover. B
    // keeps b1 throughout, although a1, a2 and a3 are all older: an existing cover is not replaced
    // by an arriving face.
    for (const auto& step : {Step{"a1", "a3"}, Step{"a2", "a3"}, Step{"a3", std::nullopt}}) {
        const auto answer = call_json("PUT", std::string("/api/ai/faces/") + step.face, R"({"person_id":"B"})");
        EXPECT_EQ(answer["person_id"], "B");
        EXPECT_EQ(answer["person_name"], "Bea");
        EXPECT_EQ(cover_of("A"), step.a_cover) << step.face;
        EXPECT_EQ(cover_of("B"), "b1") << step.face;
    }
}

TEST_F(FacesRoutes, LabellingToTheSamePersonOrANewOne) {
    add_person(store, "C", "Cy"); // no cover yet
    add_person(store, "D", "Di"); // its cover comes below
    add_face(store, {.id = "c1", .person_id = "C"});
    add_face(store, {.id = "d1", .person_id = "D", .source = "manual"});
    add_face(store, {.id = "d2", .person_id = "D"});
    // Set only now because the face d1 has to exist before a cover can refer to it.
    store.execute("UPDATE people SET cover_face_id = 'd1' WHERE id = 'D'");
    add_face(store, {.id = "n1"});

    // Confirming the person a face already has is not a no-op: the source turns from auto to
    // manual, and a person without a cover takes this face.
    call_json("PUT", "/api/ai/faces/c1", R"({"person_id":"C"})");
    EXPECT_EQ(source_of("c1"), "manual");
    EXPECT_EQ(cover_of("C"), "c1");
    // The person_id wins over the name, so no person called "ignored" is created, and D keeps the
    // cover it had.
    call_json("PUT", "/api/ai/faces/d2", R"({"person_id":"D","name":"ignored"})");
    EXPECT_EQ(source_of("d2"), "manual");
    EXPECT_EQ(cover_of("D"), "d1");
    EXPECT_EQ(person_named_exactly("ignored"), std::nullopt);

    // A person created by labelling gets the labelled face as its first cover.
    const auto answer = call_json("PUT", "/api/ai/faces/n1", R"({"name":"Nora"})");
    const auto nora = person_named_exactly("Nora");
    ASSERT_TRUE(nora);
    EXPECT_EQ(answer["person_id"], *nora);
    EXPECT_EQ(answer["person_name"], "Nora");
    EXPECT_EQ(cover_of(*nora), "n1");
}

TEST_F(FacesRoutes, LabellingAnUnknownFace) {
    // A new person has no cover: giving it the missing face fails the foreign key, and
    // the person stays.
    auto r = call("PUT", "/api/ai/faces/missing", R"({"name":"Newbie"})");
    EXPECT_EQ(r.status, 500);
    // 787 is SQLite's extended result code for a foreign key violation: the base constraint code
    // 19 plus 3 times 256.
    EXPECT_EQ(r.body, R"({"error":"error returned from database: (code: 787) FOREIGN KEY constraint failed"})");
    EXPECT_TRUE(person_named_exactly("Newbie"));

    // K already has a cover, so no cover is written and the foreign key is not touched. The
    // request gets as far as finding that the face does not exist, which is a 404 instead.
    add_face(store, {.id = "k1"});
    add_person(store, "K", "Kay", "k1");
    r = call("PUT", "/api/ai/faces/missing", R"({"person_id":"K"})");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"resource not found"})");
}

TEST_F(FacesRoutes, DeletingACoverFaceRepointsItAndRemovesTheCrop) {
    // The face p2 is dated after p3, so the cover must pass to p3 by time and not to p2 by id.
    add_face(store, {.id = "p1", .person_id = "P", .detected_at = at(1), .crop_path = crop("p1.jpg")});
    add_face(store, {.id = "p2", .person_id = "P", .detected_at = at(3), .crop_path = crop("p2.jpg")});
    add_face(store, {.id = "p3", .person_id = "P", .detected_at = at(2), .crop_path = crop("p3.jpg")});
    add_person(store, "P", "Pia", "p1");

    EXPECT_EQ(call("DELETE", "/api/ai/faces/p1").body, R"({"deleted":true})");
    EXPECT_EQ(cover_of("P"), "p3");
    EXPECT_FALSE(stdfs::exists(crops / "p1.jpg"));
    // p2 is not the cover, so deleting it only removes its row and its crop.
    EXPECT_EQ(call("DELETE", "/api/ai/faces/p2").body, R"({"deleted":true})");
    EXPECT_EQ(cover_of("P"), "p3");
    EXPECT_EQ(call("DELETE", "/api/ai/faces/p3").body, R"({"deleted":true})");
    EXPECT_EQ(cover_of("P"), std::nullopt);
    EXPECT_TRUE(stdfs::is_empty(crops));

    // Deleting a face that is already gone is no error: the status stays 200 and the answer says
    // that nothing was deleted.
    auto r = call("DELETE", "/api/ai/faces/p3");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"deleted":false})");
}

// Two rows name the same crop file. It has to survive the first deletion, because the other face
// still shows it, and go with the second, or it would be left behind with no row pointing to it.
TEST_F(FacesRoutes, ACropSharedByACopyGoesWithItsLastFace) {
    const auto shared = crop("shared.jpg");
    add_face(store, {.id = "original", .path = "/p/a.jpg", .crop_path = shared});
    add_face(store, {.id = "copy", .path = "/p/copy of a.jpg", .crop_path = shared});
    call_json("DELETE", "/api/ai/faces/original");
    EXPECT_TRUE(stdfs::exists(shared));
    call_json("DELETE", "/api/ai/faces/copy");
    EXPECT_FALSE(stdfs::exists(shared));
}

TEST_F(FacesRoutes, AFaceThatIsTwoPeoplesCoverCanStillBeDeleted) {
    // Re-matching leaves covers alone, so one face can end up the cover of two people.
    add_face(store, {.id = "x1", .person_id = "Q", .detected_at = at(1)});
    add_face(store, {.id = "q2", .person_id = "Q", .detected_at = at(2)});
    // P has x1 as cover although the face belongs to Q. Each person's cover is worked out from
    // that person's own faces: P has none and ends with NULL, while Q moves on to q2. Handling
    // only the owner would leave P referring to a deleted face.
    add_person(store, "P", "Pia", "x1");
    add_person(store, "Q", "Quinn", "x1");
    EXPECT_EQ(call("DELETE", "/api/ai/faces/x1").body, R"({"deleted":true})");
    EXPECT_EQ(cover_of("P"), std::nullopt);
    EXPECT_EQ(cover_of("Q"), "q2");
}

TEST_F(FacesRoutes, DismissingCountsWhatItDeleted) {
    add_face(store, {.id = "f1", .crop_path = crop("f1.jpg")});
    add_face(store, {.id = "f2"});
    add_face(store, {.id = "keep"});

    // A repeated id and an unknown one are included to show that the answer counts deleted rows,
    // not ids sent.
    std::vector<std::string> ids = {"f1", "f2", "f1", "unknown"};
    // 1001 ids is one over the limit. The request is refused as a whole, so the faces and the crop
    // it names must still be there.
    ids.resize(1001, "unknown");
    auto r = call("POST", "/api/ai/faces/dismiss", Json({{"ids", ids}}).dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"at most 1000 faces at a time"})");
    EXPECT_EQ(count("faces"), 3);
    EXPECT_TRUE(stdfs::exists(crops / "f1.jpg"));

    // Dropping one filler id gives exactly 1000, which is accepted. Only f1 and f2 are real, so
    // the count is 2, and "keep" remains.
    ids.resize(1000);
    EXPECT_EQ(call("POST", "/api/ai/faces/dismiss", Json({{"ids", ids}}).dump()).body, R"({"deleted":2})");
    EXPECT_EQ(count("faces"), 1);
    EXPECT_FALSE(stdfs::exists(crops / "f1.jpg"));
    EXPECT_EQ(call("POST", "/api/ai/faces/dismiss", R"({"ids":[]})").body, R"({"deleted":0})");
}

TEST_F(FacesRoutes, RematchingTouchesOnlyTheAutomaticFacesOfThatPath) {
    const std::string x = "/p/x.jpg";
    // Labelled faces elsewhere: P along axis 0, Q along axis 1.
    add_face(store, {.id = "lp", .path = "/p/other.jpg", .embedding = {1.0f}, .person_id = "P", .source = "manual"});
    add_face(store,
             {.id = "lq", .path = "/p/other.jpg", .embedding = {0.0f, 1.0f}, .person_id = "Q", .source = "manual"});
    add_person(store, "P", "Pia", "lp");
    add_person(store, "Q", "Quinn", "lq");

    // The vector has length 1, as 0.81 plus 0.19 is 1. Its dot product is 0.9 with lp and 0.43589
    // with lq, so P is expected.
    add_face(store, {.id = "near_p", .path = x, .embedding = {0.9f, 0.43589f}, .detected_at = at(1)});
    // Nothing else points along axis 2, so this face loses the person it had and ends up with
    // null.
    add_face(store, {.id = "lost", .path = x, .embedding = {0.0f, 0.0f, 1.0f}, .person_id = "Q", .detected_at = at(2)});
    // This face lies exactly on P's axis but was labelled by hand, so it keeps Q.
    add_face(
        store,
        {.id = "users", .path = x, .embedding = {1.0f}, .person_id = "Q", .source = "manual", .detected_at = at(3)});
    // One byte short of 128 floats, so the embedding cannot be compared. Such a face keeps its
    // person, unlike one that was compared and matched nobody.
    add_face(store, {.id = "short",
                     .path = x,
                     .embedding = {1.0f},
                     .embedding_bytes = 511,
                     .person_id = "Q",
                     .detected_at = at(4)});
    // Only itself along axis 3: excluded, it matches nobody.
    add_face(store,
             {.id = "alone", .path = x, .embedding = {0.0f, 0.0f, 0.0f, 1.0f}, .person_id = "P", .detected_at = at(5)});
    // An automatic face on P's axis but under another path; it must keep Q.
    add_face(store, {.id = "elsewhere", .path = "/p/y.jpg", .embedding = {1.0f}, .person_id = "Q"});
    // Gives Q a cover that the rematch will take away from Q, to check below that the cover stays
    // as it was.
    store.execute("UPDATE people SET cover_face_id = 'lost' WHERE id = 'Q'");

    const auto answer = call_json("POST", "/api/ai/faces/rematch", Json({{"path", x}}).dump());
    // The answer lists all faces of the path, oldest first, including those that were left alone.
    EXPECT_EQ(ids_of(answer), (std::vector<std::string>{"near_p", "lost", "users", "short", "alone"}));
    EXPECT_EQ(ids_of(answer, "person_id"), (std::vector<std::string>{"P", "null", "Q", "Q", "null"}));
    EXPECT_EQ(ids_of(answer, "source"), (std::vector<std::string>{"auto", "auto", "manual", "auto", "auto"}));
    EXPECT_EQ(person_of("elsewhere"), "Q");
    EXPECT_EQ(cover_of("Q"), "lost");
    EXPECT_EQ(call("POST", "/api/ai/faces/rematch", R"({"path":"/p/none.jpg"})").body, "[]");
}

TEST_F(FacesRoutes, PeopleInBinaryNameOrderWithCountsAndCovers) {
    add_face(store, {.id = "a1", .person_id = "anna", .crop_path = "/crops/a1.jpg"});
    add_face(store, {.id = "a2", .person_id = "anna"});
    add_face(store, {.id = "e1", .person_id = "emile"});
    // The later created_at belongs to neither the first nor the last entry, so sorting by creation
    // time would give a different list.
    add_person(store, "anna", "anna", "a1", "2026-01-02T00:00:00+00:00");
    add_person(store, "emile", "Émile", "e1");
    add_person(store, "zoe", "Zoe");
    add_person(store, "bob", "Bob");
    // Names sort by their bytes: B (0x42), Z (0x5A), a (0x61), then É, whose UTF-8 form starts
    // with 0xC3. Capitals therefore come before small letters, and accented ones after all ASCII.
    // People without faces are listed with a count of 0, and a cover without a crop gives a null
    // path.
    EXPECT_EQ(call("GET", "/api/ai/people").body,
              R"([{"id":"bob","name":"Bob","cover_face_id":null,"cover_crop_path":null,"face_count":0,)"
              R"("created_at":"2026-01-01T00:00:00+00:00"},)"
              R"({"id":"zoe","name":"Zoe","cover_face_id":null,"cover_crop_path":null,"face_count":0,)"
              R"("created_at":"2026-01-01T00:00:00+00:00"},)"
              R"({"id":"anna","name":"anna","cover_face_id":"a1","cover_crop_path":"/crops/a1.jpg","face_count":2,)"
              R"("created_at":"2026-01-02T00:00:00+00:00"},)"
              R"({"id":"emile","name":"Émile","cover_face_id":"e1","cover_crop_path":null,"face_count":1,)"
              R"("created_at":"2026-01-01T00:00:00+00:00"}])");
}

TEST_F(FacesRoutes, CreatingPeople) {
    add_person(store, "anna", "anna");
    add_person(store, "emile", "ÉMILE");
    struct Case {
        const char* name;
        int status;
        // Null marks a case that should succeed; the loop uses it to choose between the error
        // check and the checks on the new person.
        const char* error = nullptr;
    };
    // A name of only whitespace is refused, the no-break space (C2 A0 in UTF-8) included, yet a
    // name with spaces around it is stored as sent and differs from "anna". "a%" and "_nna" would
    // both match "anna" as LIKE patterns, so accepting them shows that the duplicate check takes
    // them literally.
    const Case cases[] = {
        {"", 400, "name is required"},
        {" \t\n", 400, "name is required"},
        {"\xC2\xA0", 400, "name is required"},
        {"ANNA", 409, "a person with that name already exists"},
        {"anna", 409, "a person with that name already exists"},
        {" anna ", 200},
        {"émile", 200},
        {"a%", 200},
        {"_nna", 200},
    };
    // A random (version 4) UUID in lower case: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // The fraction may be missing or have 3, 6 or 9 digits, and the offset must be written as
    // +00:00, not as Z.
    const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
    for (const auto& c : cases) {
        auto r = call("POST", "/api/ai/people", Json({{"name", c.name}}).dump());
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.error) {
            EXPECT_EQ(r.body, Json({{"error", c.error}}).dump()) << c.name;
            continue;
        }
        const auto person = Json::parse(r.body);
        std::vector<std::string> keys;
        for (const auto& item : person.items())
            keys.push_back(item.key());
        // Json is ordered_json, which keeps the members in the order received, so this checks
        // their order as well as their names.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "cover_face_id", "cover_crop_path", "face_count",
                                                  "created_at"}));
        EXPECT_TRUE(std::regex_match(person["id"].get<std::string>(), uuid)) << person;
        EXPECT_EQ(person["name"], c.name);
        EXPECT_TRUE(person["cover_face_id"].is_null());
        EXPECT_TRUE(person["cover_crop_path"].is_null());
        EXPECT_EQ(person["face_count"], 0);
        EXPECT_TRUE(std::regex_match(person["created_at"].get<std::string>(), time)) << person;
        // The id in the answer must be that of the stored row, found under the name exactly as it
        // was sent.
        EXPECT_EQ(person_named_exactly(c.name), person["id"].get<std::string>());
    }
    // The two seeded people plus the four accepted names; the refused ones must not leave a row.
    EXPECT_EQ(count("people"), 2 + 4);
}
