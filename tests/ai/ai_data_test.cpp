// The AI status on a migrated data.db: counts by state around UTC midnight, and the
// download progress as the 32-bit float it is.
#include "ai/status.hpp"
#include "ai_queue_fixture.hpp"
#include "error/app_error.hpp"
#include "http/readers/to_json.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>

using namespace corvila;
using namespace corvila::test;
using namespace std::chrono;

namespace {

// The current time is a parameter, so tests can place it on either side of midnight; the call is
// run to its end on the fixture's `io`.
class AiStatusTest : public AiQueueTest {
protected:
    ai::AiStatus status_at(sys_seconds now) { return io.run(ai::ai_status(*pool, ai_state, now)); }
};

// The finish times lie just around midnight, so a wrong day boundary changes the count. Errors
// count whatever their date, and the one finished on 2 March must not raise the done count.
TEST_F(AiStatusTest, CountsByStateWithTodayAsTheUtcDate) {
    with([](db::Connection& c) {
        const char* rows[][3] = {
            {"pending", nullptr, nullptr},
            {"pending", nullptr, nullptr},
            {"processing", nullptr, nullptr},
            {"done", "2026-03-01T23:59:59+00:00", nullptr},
            {"done", "2026-03-02T00:00:01+00:00", nullptr},
            {"done", "2026-03-02T23:59:59.999+00:00", nullptr},
            {"error", "2025-01-01T00:00:00+00:00", "old"},
            {"error", "2026-03-02T10:00:00+00:00", "new"},
        };
        int n = 0;
        // A null pointer in a row is stored as SQL NULL; the counter keeps the ids distinct.
        for (const auto& r : rows)
            c.execute("INSERT INTO scan_queue (id, path, kind, status, enqueued_at, finished_at, error) "
                      "VALUES (?, '/a.jpg', 'tag', ?, 'x', ?, ?)",
                      std::to_string(n++), r[0], r[1] ? std::optional<std::string>(r[1]) : std::nullopt,
                      r[2] ? std::optional<std::string>(r[2]) : std::nullopt);
    });
    set_switches(true, false, false);
    struct Case {
        sys_seconds now;
        std::int64_t done_today;
    };
    // Only the start of the current UTC day bounds the count: on 1 March all three done rows
    // count, the two from 2 March included, although they lie after the given time. At 00:00 on 3
    // March none is left.
    for (const auto& c :
         {Case{sys_days{2026y / 3 / 2} + 0s, 2}, Case{sys_days{2026y / 3 / 2} + 23h + 59min, 2},
          Case{sys_days{2026y / 3 / 1} + 23h + 59min + 59s, 3}, Case{sys_days{2026y / 3 / 3} + 0s, 0}}) {
        const auto s = status_at(c.now);
        EXPECT_TRUE(s.enabled);
        EXPECT_EQ(s.pending, 2);
        EXPECT_EQ(s.processing, 1);
        EXPECT_EQ(s.done_today, c.done_today);
        EXPECT_EQ(s.error, 2);
    }
    // Without its settings row the status must fail as not found, rather than report AI as
    // switched off.
    with([](db::Connection& c) { c.execute("DELETE FROM ai_settings"); });
    try {
        status_at(sys_days{2026y / 3 / 2});
        ADD_FAILURE() << "no failure";
    } catch (const AppError& e) {
        EXPECT_EQ(e.status(), 404u);
        EXPECT_EQ(e.message(), "resource not found");
    }
}

TEST_F(AiStatusTest, ProgressIsTheShortestTextOfTheFloat) {
    struct Case {
        std::uint64_t downloaded, total;
        const char* json;
    };
    // Printed as a double, 1/3 would show 0.3333333333333333, so these texts prove that the value
    // stays a float. Whole values keep their ".0", and a total of 0 gives null instead of a
    // division.
    for (const auto& c : {Case{50, 200, "0.25"}, Case{1, 10, "0.1"}, Case{200, 200, "1.0"}, Case{0, 7, "0.0"},
                          Case{1, 3, "0.33333334"}, Case{5, 0, "null"}, Case{123456789, 1000000000, "0.12345679"}}) {
        SCOPED_TRACE(c.json);
        ai::DownloadState record;
        record.downloaded = c.downloaded;
        record.total = c.total;
        EXPECT_EQ(util::to_json_text(http::to_json(ai::download_progress(record))), c.json);
    }
    // The model's error text shows; the runtime's has no member.
    ai_state.shared->clip_download.status = ai::ModelStatus::failed("download failed (x): HTTP 404");
    ai_state.shared->runtime_download.status = ai::ModelStatus::failed("no pin");
    ai_state.shared->clip_download.downloaded = 50;
    ai_state.shared->clip_download.total = 200;
    // This test sets no switches and queues no rows, so false and the zero counts come from the
    // freshly migrated database. The text is compared whole, which also pins the order of the
    // members and shows that "no pin" appears nowhere.
    EXPECT_EQ(util::to_json_text(http::to_json(status_at(sys_days{2026y / 3 / 2}))),
              R"({"enabled":false,"pending":0,"processing":0,"done_today":0,"error":0,"model_status":"error",)"
              R"("model_download_progress":0.25,"model_error":"download failed (x): HTTP 404",)"
              R"("face_model_status":"error","face_model_download_progress":null})");
}

} // namespace
