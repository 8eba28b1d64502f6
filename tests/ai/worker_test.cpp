// Worker passes over real SQLite, images and ONNX Runtime with the stand-in models: what
// each pass leaves in the queue, the tags, the categories and the faces.
#include "ai/clip.hpp"
#include "ai/download_state.hpp"
#include "ai/face_rows.hpp"
#include "ai/faces.hpp"
#include "ai/faces/embedding.hpp"
#include "ai/worker.hpp"
#include "ai_fixture.hpp"
#include "ai_queue_fixture.hpp"
#include "clip_probe.hpp"
#include "log/capture.hpp"
#include "support/subprocess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <fmt/format.h>

using namespace corvila;
using namespace corvila::test;
using testing::ElementsAre;
using testing::UnorderedElementsAre;
using Row = std::vector<std::string>;
namespace stdfs = std::filesystem;

namespace {

using Kind = ai::ModelStatus::Kind;

// Blue (the detector stand-in's face signal) in 32-pixel cells, striped with `stripe` so
// the crops are sharp.
std::function<std::array<std::uint8_t, 3>(int, int)> patches(std::vector<int> lefts,
                                                             std::array<std::uint8_t, 3> stripe = {0, 255, 255}) {
    // The function is returned and called later, so it holds its own copies of the list and the
    // colour. Stripes are four rows high: rows 64 to 67 give 64 / 4 = 16, even, so blue, and rows
    // 68 to 71 give 17, odd, so the stripe colour. Outside the cells the image is black.
    return [lefts, stripe](int x, int y) -> std::array<std::uint8_t, 3> {
        for (int left : lefts)
            if (x >= left && x < left + 32 && y >= 64 && y < 96)
                return (y / 4) % 2 ? stripe : std::array<std::uint8_t, 3>{0, 0, 255};
        return {0, 0, 0};
    };
}

// A fixture that lets a test put the model downloads in a chosen state, fill scan_queue and run
// one worker pass. SetUp prepares the images and the vector table once; a test then calls
// use_state, queue and pass in that order, since the pass reads the state and the rows as they
// stand. What the pass left behind is read back from the database.
class WorkerPass : public AiQueueTest {
protected:
    void SetUp() override {
        AiQueueTest::SetUp();
        // The vector table is built from the model's own answer for solid red, so the scores of
        // red.png are known without fixed numbers. Its three entries are that vector, the same at
        // nine tenths of its length, and its negative.
        const auto red = clip_embedding_of(CORVILA_ONNXRUNTIME_SO, STANDIN_MODELS / "clip_standin.onnx", {255, 0, 0});
        ai::ClipEmbedding weaker, opposite;
        for (std::size_t i = 0; i < red.size(); ++i)
            weaker[i] = 0.9f * red[i], opposite[i] = -red[i];
        // The table is the raw bytes of three embeddings laid end to end, so the copies below go
        // to offsets of zero, one and two vector sizes.
        table.resize(3 * sizeof(ai::ClipEmbedding));
        std::memcpy(table.data(), red.data(), sizeof red);
        std::memcpy(table.data() + sizeof red, weaker.data(), sizeof red);
        std::memcpy(table.data() + 2 * sizeof red, opposite.data(), sizeof red);
        // Each image has one role: red.png matches the tag table, the ones drawn by patches hold
        // one or two faces, and black.png has no blue and so no face. photo.heic holds PNG bytes
        // under a HEIC name, so an error naming heic comes from the file name and not from the
        // content.
        write_solid(dir / "red.png", 40, 30, {255, 0, 0});
        write_image(dir / "one.png", 256, 192, patches({64}));
        write_image(dir / "two.png", 320, 192, patches({64, 224}));
        write_image(dir / "other.png", 256, 192, patches({64}, {255, 0, 255}));
        write_solid(dir / "black.png", 50, 50, {0, 0, 0});
        stdfs::copy_file(dir / "red.png", dir / "photo.heic");
    }

    // A state whose components stand as given; a download the pass starts goes nowhere.
    void use_state(Kind clip, Kind runtime) {
        // The folder is emptied first because one test calls this several times, and a model file
        // left from an earlier case would make a component look present.
        stdfs::remove_all(dir / "ai_models");
        stdfs::create_directories(dir / "ai_models");
        // The library is linked for a ready and also for a downloading runtime; the model file
        // below is there only when clip is ready.
        if (runtime != Kind::not_downloaded && runtime != Kind::error)
            stdfs::create_symlink(CORVILA_ONNXRUNTIME_SO, dir / "ai_models/libonnxruntime.so");
        if (clip == Kind::ready)
            stdfs::copy_file(STANDIN_MODELS / "clip_standin.onnx", dir / "ai_models/clip_vit_b32.onnx");
        auto config = ai::default_ai_config();
        config.system_runtimes.clear();
        // Both hosts point at the loopback port held by `refusing`, so an attempted download stays
        // on this machine.
        config.model_host = config.runtime_host = "http://127.0.0.1:" + std::to_string(refusing.port());
        // Terms and vectors pair up by position: "dog" takes the red vector, "red" the one at 0.9
        // and "cat" the negative. A red image therefore scores highest for dog, a little lower for
        // red and below zero for cat, which is why the tests expect the first two as tags and not
        // the third.
        config.clip_vocabulary = "dog\nred\ncat\n";
        config.clip_term_embeddings = table;
        config.runtime_wait_interval = std::chrono::milliseconds(10);
        ai_state = ai::make_ai_state(dir / "ai_models", dir / "face_crops", config);
        // The records live in the shared part that make_ai_state has just built, so they can only
        // be set after it.
        preset(ai_state.shared->clip_download, clip);
        preset(ai_state.shared->runtime_download, runtime);
    }
    // Writes the record directly instead of going through a download. An error needs failed() so
    // that it carries a message; the other kinds have an empty one. The downloading flag must
    // agree with the kind, so it is true for that kind alone.
    static void preset(ai::DownloadState& record, Kind kind) {
        record.status = kind == Kind::error ? ai::ModelStatus::failed("download failed") : ai::ModelStatus{kind, {}};
        record.downloading = kind == Kind::downloading;
    }

    // Rows q0, q1, ... in the order given, each enqueued a second after the one before.
    void queue(const std::vector<std::pair<std::string, std::string>>& items) {
        with([&](db::Connection& c) {
            for (const auto& [path, kind] : items) {
                // The number goes on counting over several calls, so a second call never reuses an
                // id. It is also the seconds field of enqueued_at, which keeps the time valid only
                // below 60, and ids sort as text, where q10 comes before q2, so tests should stay
                // within ten rows.
                const int n = next_id++;
                c.execute("INSERT INTO scan_queue (id, path, kind, enqueued_at) VALUES (?, ?, ?, ?)",
                          "q" + std::to_string(n), (dir / path).string(), kind,
                          fmt::format("2026-01-01T00:00:{:02}+00:00", n));
            }
        });
    }
    // Restarts the numbering as well, because each case names its expected rows from q0.
    void empty_queue() {
        with([](db::Connection& c) { c.execute("DELETE FROM scan_queue"); });
        next_id = 0;
    }
    // Runs a single pass to its end and gives the number of rows it finished, those that ended in
    // 'error' included and those left waiting not.
    std::size_t pass() { return io.run(ai::run_pass(*pool, ai_state)); }
    // id, status, error, and whether started_at and finished_at are set, in id order.
    std::vector<Row> queue_rows() {
        // A null error is shown as '-' to tell it from an empty text, and the two time columns
        // become "0" or "1" because their real values change from run to run.
        return rows("SELECT id, status, coalesce(error, '-'), started_at IS NOT NULL, finished_at IS NOT NULL "
                    "FROM scan_queue ORDER BY id");
    }

    RefusingPort refusing;
    // Filled once in SetUp and handed to the config again by each use_state.
    std::string table;
    int next_id = 0;
};

TEST_F(WorkerPass, RowsMoveByTheirComponentsState) {
    // `processed` counts the expected rows that end as 'done' or 'error'; a row still pending adds
    // nothing to it.
    struct Case {
        const char* what;
        Kind clip, runtime;
        std::vector<std::pair<std::string, std::string>> items;
        std::size_t processed;
        std::vector<Row> expected;
    };
    // Tag rows depend on the clip state and the others on the runtime state. The kind 'zzz' is
    // handled like a face: with a failed runtime it gets the face error, and with a ready one it
    // ends 'done'. Waiting rows don't use up the pass, so in the first case q2 runs although two
    // older rows stay pending. In the last case six rows are ready and q5 is left for a later
    // pass.
    const std::vector<Case> cases{
        {"tags wait for a downloading model; the face behind them runs",
         Kind::downloading,
         Kind::ready,
         {{"red.png", "tag"}, {"red.png", "tag"}, {"black.png", "face"}},
         1,
         {{"q0", "pending", "-", "0", "0"}, {"q1", "pending", "-", "0", "0"}, {"q2", "done", "-", "1", "1"}}},
        {"a failed model fails its rows",
         Kind::error,
         Kind::ready,
         {{"red.png", "tag"}},
         1,
         {{"q0", "error", "model not ready", "1", "1"}}},
        {"a failed runtime fails the face rows",
         Kind::ready,
         Kind::error,
         {{"black.png", "face"}, {"red.png", "zzz"}},
         2,
         {{"q0", "error", "face model not ready", "1", "1"}, {"q1", "error", "face model not ready", "1", "1"}}},
        {"nothing downloaded: everything waits",
         Kind::not_downloaded,
         Kind::not_downloaded,
         {{"red.png", "tag"}, {"black.png", "face"}},
         0,
         {{"q0", "pending", "-", "0", "0"}, {"q1", "pending", "-", "0", "0"}}},
        {"a missing file and a HEIC end 'error', the rest 'done'",
         Kind::ready,
         Kind::ready,
         {{"gone.png", "tag"}, {"red.png", "tag"}, {"photo.heic", "face"}, {"black.png", "zzz"}},
         4,
         {{"q0", "error", "No such file or directory (os error 2)", "1", "1"},
          {"q1", "done", "-", "1", "1"},
          {"q2", "error", "unsupported image format: heic", "1", "1"},
          {"q3", "done", "-", "1", "1"}}},
        {"five per pass, oldest first",
         Kind::ready,
         Kind::ready,
         {{"black.png", "face"},
          {"black.png", "face"},
          {"black.png", "face"},
          {"black.png", "face"},
          {"black.png", "face"},
          {"black.png", "face"}},
         5,
         {{"q0", "done", "-", "1", "1"},
          {"q1", "done", "-", "1", "1"},
          {"q2", "done", "-", "1", "1"},
          {"q3", "done", "-", "1", "1"},
          {"q4", "done", "-", "1", "1"},
          {"q5", "pending", "-", "0", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        empty_queue();
        set_switches(true, false, false); // the feature switches are not the worker's
        use_state(c.clip, c.runtime);
        queue(c.items);
        // Capturing starts after the setup, so the records counted below come from the pass alone.
        auto logs = log::capture_logs("qx_corvila_lib::ai::worker=warn");
        EXPECT_EQ(pass(), c.processed);
        EXPECT_EQ(queue_rows(), c.expected);
        std::size_t failures = 0;
        // Adds one for each expected row with the status 'error', since the pass must log exactly
        // one warning per failed row and none for waiting or finished ones.
        for (const auto& row : c.expected)
            failures += row[1] == "error";
        const auto records = logs->records();
        // This has to stop the test on a mismatch, because records[0] is read next.
        ASSERT_EQ(records.size(), failures);
        if (failures) {
            EXPECT_THAT(records[0].message, testing::StartsWith("scan_queue item q"));
        }
    }
    EXPECT_FALSE(stdfs::exists(dir / "face_crops")); // no face was kept
}

TEST_F(WorkerPass, MasterSwitchOffChangesNothingAndStartsNoDownload) {
    use_state(Kind::not_downloaded, Kind::not_downloaded);
    set_switches(false, true, true);
    queue({{"red.png", "tag"}, {"black.png", "face"}});
    EXPECT_EQ(pass(), 0u);
    EXPECT_EQ(queue_rows(), (std::vector<Row>{{"q0", "pending", "-", "0", "0"}, {"q1", "pending", "-", "0", "0"}}));
    // The records show whether the pass asked for a download: both must stand just as use_state
    // left them, although both components are absent and rows are waiting for them.
    EXPECT_EQ(ai::model_status(ai_state.shared->clip_download).kind, Kind::not_downloaded);
    EXPECT_EQ(ai::model_status(ai_state.shared->runtime_download).kind, Kind::not_downloaded);
}

TEST_F(WorkerPass, TagsSkipNamesTheFileHasInAnyCaseAndFileNewOnesUnderAi) {
    use_state(Kind::ready, Kind::ready);
    set_switches(true, false, false);
    const std::string red = (dir / "red.png").string();
    // The file already has 'Dog' by hand, and 'red' already has a category. The insert gives no
    // source, so the "manual" expected below is the column's default.
    with([&](db::Connection& c) {
        c.execute("INSERT INTO file_tags (id, path, tag, created_at) VALUES ('t1', ?, 'Dog', 'x')", red);
        c.execute("INSERT INTO tag_categories (tag, category_id, updated_at) VALUES ('red', 'default', 'x')");
    });
    // The same file is queued twice: the second row must find the tags stored by the first and add
    // nothing, yet still count as processed.
    queue({{"red.png", "tag"}, {"red.png", "tag"}});
    EXPECT_EQ(pass(), 2u);
    EXPECT_THAT(rows("SELECT tag, source FROM file_tags ORDER BY tag"),
                ElementsAre(Row{"Dog", "manual"}, Row{"red", "ai"}));
    // There is no row for 'dog', because a tag skipped as already present doesn't get a category
    // either, and the category 'red' had before is left alone.
    EXPECT_THAT(rows("SELECT tag, category_id FROM tag_categories ORDER BY tag"), ElementsAre(Row{"red", "default"}));

    // A file without the tags gets both, "dog" filed under 'ai'.
    stdfs::copy_file(dir / "red.png", dir / "red2.png");
    queue({{"red2.png", "tag"}});
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(rows("SELECT tag FROM file_tags WHERE path LIKE '%red2.png' ORDER BY tag"),
              (std::vector<Row>{{"dog"}, {"red"}}));
    EXPECT_THAT(rows("SELECT tag, category_id FROM tag_categories ORDER BY tag"),
                ElementsAre(Row{"dog", "ai"}, Row{"red", "default"}));
}

TEST_F(WorkerPass, FacesAreMatchedToPeopleAndStoredWithTheirBoxes) {
    // The clip model is absent here, which shows that face rows need the runtime only.
    use_state(Kind::not_downloaded, Kind::ready);
    set_switches(true, false, false);
    // The person P's labelled face: close enough to the recogniser's embedding of the
    // green-striped patch, not to that of the magenta-striped one.
    const auto probe = ai::detect_faces(ai_state, dir / "one.png", dir / "probe_crops");
    ASSERT_EQ(probe.size(), 1u);
    const auto other = ai::detect_faces(ai_state, dir / "other.png", dir / "probe_crops");
    ASSERT_EQ(other.size(), 1u);
    const auto& c = probe[0].embedding;
    const auto& m = other[0].embedding;
    const float cm = ai::faces::dot(c, m);
    ai::faces::Embedding labelled;
    // Pushes c away from m by adding 1.5 times the part of c that is not along m. For unit vectors
    // with cm = 0.8, that part has squared length 0.36, and the sum has length 1.7. After scaling,
    // the result scores 1.54 / 1.7, about 0.91, against c but only 0.8 / 1.7, about 0.47, against
    // m.
    for (std::size_t i = 0; i < labelled.size(); ++i)
        labelled[i] = c[i] + 1.5f * (c[i] - cm * m[i]);
    // Scaled back to length one, so that a dot product with another unit vector is the cosine
    // between them.
    const float length = std::sqrt(ai::faces::dot(labelled, labelled));
    for (auto& v : labelled)
        v /= length;
    // These two checks guard the premise of the test. If another model moved the embeddings, the
    // test stops here instead of failing later with a puzzling match.
    ASSERT_GE(ai::faces::dot(labelled, c), 0.7f);
    ASSERT_LT(ai::faces::dot(labelled, m), 0.55f);
    with([&](db::Connection& conn) {
        add_person(conn, "P", "Pat");
        conn.execute("INSERT INTO faces (id, path, bbox_x, bbox_y, bbox_w, bbox_h, embedding, person_id, source, "
                     "detected_at) VALUES ('labelled', '/elsewhere.png', 0, 0, 1, 1, ?, 'P', 'manual', 'x')",
                     ai::faces::encode_embedding(labelled));
    });
    // The first magenta patch matches nobody; the green ones match P; then, with those
    // stored, the second magenta patch is close enough to them.
    stdfs::copy_file(dir / "other.png", dir / "other2.png");
    // The order of the rows is what is tested. The two magenta images are identical, so only what
    // was stored between them can explain why the first gets no person and the second gets P.
    queue({{"other.png", "face"}, {"two.png", "face"}, {"other2.png", "face"}});
    EXPECT_EQ(pass(), 3u);
    // The second magenta face is too far from the labelled one, so it must reach P through the
    // green faces, which requires the two patches to be this similar. The face stored from
    // other.png is identical to it but has no person, and that must not keep it from P.
    ASSERT_GE(cm, 0.6f);
    // The crop path contains the face's generated id, so it is compared inside the query and comes
    // back as "1" when it fits. The order by path puts other.png before other2.png and both before
    // two.png, which fixes the indexes used below.
    const auto faces = rows("SELECT path, person_id, bbox_x, bbox_w, typeof(bbox_x), typeof(confidence), "
                            "length(embedding), source, crop_path = '" +
                            (dir / "face_crops").string() +
                            "/' || id || '.jpg' FROM faces WHERE id != 'labelled' ORDER BY path, bbox_x");
    // One face from each magenta image and two from two.png; the labelled face is left out by the
    // query.
    ASSERT_EQ(faces.size(), 4u);
    EXPECT_EQ(faces[0][0], (dir / "other.png").string());
    EXPECT_EQ(faces[0][1], "NULL");
    EXPECT_EQ(faces[1][0], (dir / "other2.png").string());
    EXPECT_EQ(faces[1][1], "P");
    for (int i : {2, 3}) {
        EXPECT_EQ(faces[i][0], (dir / "two.png").string());
        EXPECT_EQ(faces[i][1], "P");
        EXPECT_EQ(faces[i][4], "real");
        EXPECT_EQ(faces[i][5], "real");
        // 512 bytes are 128 floats of four bytes each.
        EXPECT_EQ(faces[i][6], "512");
        EXPECT_EQ(faces[i][7], "auto");
        EXPECT_EQ(faces[i][8], "1");
    }
    // The stored box is wider than the drawn patch by 16 pixels on each side: a patch from 64 to
    // 96 gives x = 48 and a width of 64, and the one starting at 224 gives x = 208.
    EXPECT_EQ(faces[2][2], std::to_string(48.0));
    EXPECT_EQ(faces[3][2], std::to_string(208.0));
    EXPECT_EQ(faces[2][3], std::to_string(64.0));
    // The stored vector is the detection's, little-endian.
    const auto blob = with([](db::Connection& c) {
        // Takes the left face of two.png, whose patch has the same colours as the one in one.png,
        // so its vector must nearly equal the probe's.
        return c.query_one("SELECT embedding FROM faces WHERE path LIKE '%two.png' ORDER BY bbox_x")
            .get<db::Blob>("embedding");
    });
    const auto stored = ai::faces::decode_embedding(blob);
    ASSERT_TRUE(stored);
    EXPECT_GT(ai::faces::dot(*stored, c), 0.99f);
    // Only the owner may enter the crop folder; a bit for group or others would make this differ.
    EXPECT_EQ(stdfs::status(dir / "face_crops").permissions() & stdfs::perms::all, stdfs::perms::owner_all);
}

TEST_F(WorkerPass, AnInsertThatFailsIsIgnoredAndALostTransactionIsRedone) {
    use_state(Kind::ready, Kind::ready);
    set_switches(true, false, false);
    // In SQLite, ABORT undoes the failing statement and leaves the transaction open, while
    // ROLLBACK ends the transaction and discards what was written in it before. Both must lead to
    // the same rows in the end.
    for (const char* raise : {"ABORT", "ROLLBACK"}) {
        SCOPED_TRACE(raise);
        empty_queue();
        // Tags from the previous round would make the worker skip them, so the trigger would never
        // fire again; both tables are cleared for that reason. The trigger refuses 'dog' alone and
        // lets 'red' through.
        with([&](db::Connection& c) {
            c.execute("DELETE FROM file_tags");
            c.execute("DELETE FROM tag_categories");
            c.execute_batch("DROP TRIGGER IF EXISTS refuse; CREATE TRIGGER refuse BEFORE INSERT ON file_tags "
                            "WHEN NEW.tag = 'dog' BEGIN SELECT RAISE(" +
                            std::string(raise) + ", 'refused'); END");
        });
        queue({{"red.png", "tag"}});
        EXPECT_EQ(pass(), 1u);
        // A refused tag doesn't fail the row: it ends 'done' with no error text.
        EXPECT_EQ(queue_rows(), (std::vector<Row>{{"q0", "done", "-", "1", "1"}}));
        EXPECT_EQ(rows("SELECT tag FROM file_tags"), (std::vector<Row>{{"red"}}));
        // The category insert after the refused tag insert still runs.
        EXPECT_EQ(rows("SELECT tag FROM tag_categories ORDER BY tag"), (std::vector<Row>{{"dog"}, {"red"}}));
    }
}

TEST_F(WorkerPass, RowsLeftProcessingAreQueuedAgainOnce) {
    use_state(Kind::ready, Kind::ready);
    queue({{"black.png", "face"}, {"red.png", "tag"}});
    // Puts q0 in the state of a row whose pass was cut off, while q1 stays pending and must come
    // through unchanged.
    with([](db::Connection& c) { c.execute("UPDATE scan_queue SET status = 'processing' WHERE id = 'q0'"); });
    io.run(ai::requeue_interrupted_items(*pool));
    EXPECT_EQ(rows("SELECT status FROM scan_queue ORDER BY id"), (std::vector<Row>{{"pending"}, {"pending"}}));
}

} // namespace
