/*
 * Works off the scan queue in an endless loop of passes. A pass checks the master switch, notes
 * the state of both components, reads a small batch and takes its items one after the other: mark
 * the row, run the model on the blocking pool, store the results and the row's end. The row's
 * status in the database is the only record of progress, so a restart can pick up from it.
 * Database failures along the way are logged or ignored so that they don't stop the loop.
 */
#include "ai/worker.hpp"

#include "ai/clip.hpp"
#include "ai/download_state.hpp"
#include "ai/downloads.hpp"
#include "ai/faces.hpp"
#include "ai/faces/embedding.hpp"
#include "ai/faces/match.hpp"
#include "ai/scan.hpp"
#include "db/grouped.hpp"
#include "db/switch.hpp"
#include "fs/task.hpp"
#include "log/log.hpp"
#include "state/app_state.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

#include <vector>

namespace corvila::ai {

namespace {
const log::Target LOG{"qx_corvila_lib::ai::worker"};

// Reading doesn't claim the rows: they stay 'pending' until marked one by one, so an item that
// run_pass skips is found again by a later pass.
constexpr const char* BATCH_SQL =
    "SELECT id, path, kind FROM scan_queue WHERE status = 'pending' ORDER BY enqueued_at LIMIT ?";
constexpr const char* MARK_SQL = "UPDATE scan_queue SET status = 'processing', started_at = ? WHERE id = ?";
constexpr const char* FINISH_SQL = "UPDATE scan_queue SET status = ?, error = ?, finished_at = ? WHERE id = ?";
// Looks at rows of any source and ignores case, so a tag "Beach" already on the file, whoever
// added it, keeps the worker from adding "beach".
constexpr const char* TAG_EXISTS_SQL = "SELECT id FROM file_tags WHERE path = ? AND LOWER(tag) = LOWER(?)";
constexpr const char* TAG_INSERT_SQL =
    "INSERT INTO file_tags (id, path, tag, created_at, source) VALUES (?, ?, ?, ?, 'ai')";
// A tag that already has a category keeps it.
constexpr const char* CATEGORY_INSERT_SQL = "INSERT INTO tag_categories (tag, category_id, updated_at) VALUES (?, "
                                            "'ai', ?)\n             ON CONFLICT(tag) DO NOTHING";
// The eleven bound values must stay in the order store_faces passes them; the source is fixed in
// the text between crop_path and detected_at.
constexpr const char* FACE_INSERT_SQL =
    "INSERT INTO faces (id, path, bbox_x, bbox_y, bbox_w, bbox_h, embedding, person_id, confidence, crop_path, "
    "source, detected_at)\n             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'auto', ?)";

// Plain copies of the row, so no connection is held while the model works on the item.
struct QueueItem {
    std::string id, path, kind;
};

// A failed read counts as switched off.
awaitable<bool> ai_enabled(db::Pool& pool) {
    try {
        co_return co_await db::read_enabled_flag(pool, "ai_settings");
    } catch (const std::exception& e) {
        LOG.warn("couldn't read the AI settings: {}", e.what());
        co_return false;
    }
}

// Nullopt is a failed read, an empty list an empty queue. Both make run_pass answer 0, so the
// worker waits before it tries again.
awaitable<std::optional<std::vector<QueueItem>>> pending_batch(db::Pool& pool) {
    try {
        co_return co_await pool.with([](db::Connection& c) {
            std::vector<QueueItem> items;
            for (const auto& row : c.query(BATCH_SQL, SCAN_BATCH))
                items.push_back(
                    {row.get<std::string>("id"), row.get<std::string>("path"), row.get<std::string>("kind")});
            return items;
        });
    } catch (const std::exception& e) {
        LOG.warn("couldn't read the scan queue: {}", e.what());
        co_return std::nullopt;
    }
}

// Statements whose outcome the worker ignores.
template <typename Fn> awaitable<void> ignoring_failure(db::Pool& pool, Fn fn) {
    // Only db::Error is dropped here; any other exception goes on to the caller.
    try {
        co_await pool.with(std::move(fn));
    } catch (const db::Error&) {}
}

// Takes a connection instead of the pool, so that it can run alone in finish_scan_item or inside
// the group of process_item.
void write_finish(db::Connection& c, const std::string& id, std::string_view status,
                  const std::optional<std::string>& error) {
    c.execute(FINISH_SQL, status, error, util::now_rfc3339(), id);
}

// The mark is committed without waiting for the disk: lost in a crash, it leaves the row
// 'pending', which is what the start of the next run makes of it anyway. That spares one
// sync per item.
void mark_processing(db::Connection& c, const std::string& id) {
    // The setting belongs to the connection, which goes back to the pool afterwards, so both ways
    // out must restore FULL or later commits on it would skip their sync too. SQLite refuses to
    // change it inside a transaction, so call this outside one.
    c.execute_batch("PRAGMA synchronous = NORMAL");
    try {
        c.execute(MARK_SQL, util::now_rfc3339(), id);
    } catch (const db::Error&) {
        c.execute_batch("PRAGMA synchronous = FULL");
        throw;
    }
    c.execute_batch("PRAGMA synchronous = FULL");
}

// Usable for its kind: exactly "tag" needs the CLIP model, anything else the runtime.
bool usable(const ModelStatus& status) {
    // 'error' is let through on purpose: the rows waiting for that component are tried and ended.
    // A component not downloaded or still downloading leaves its rows 'pending'.
    return status.kind == ModelStatus::Kind::ready || status.kind == ModelStatus::Kind::error;
}

// The item's model call on the blocking pool; the failure text when it failed.
template <typename R, typename Fn> awaitable<std::optional<std::string>> model_call(R& result, Fn fn) {
    try {
        // `result` is assigned only on success; after a failure it keeps the empty list the caller
        // made.
        result = co_await fs::run_blocking(std::move(fn));
    } catch (const std::exception& e) {
        co_return std::string(e.what());
    }
    co_return std::nullopt;
}

void store_tags(db::StatementGroup& group, db::Connection& c, const std::string& path,
                const std::vector<ClipTag>& tags) {
    for (const auto& tag : tags) {
        bool filed = false; // a failed look counts as no row
        // Runs on the connection that does the inserts, so a term that comes twice in `tags` finds
        // the row just added and is skipped.
        group.attempt([&] { filed = c.query_optional(TAG_EXISTS_SQL, path, tag.term).has_value(); });
        if (filed) continue;
        group.attempt([&] { c.execute(TAG_INSERT_SQL, util::new_uuid_v4(), path, tag.term, util::now_rfc3339()); });
        // An attempt of its own, so a failure here leaves the tag itself in place.
        group.attempt([&] { c.execute(CATEGORY_INSERT_SQL, tag.term, util::now_rfc3339()); });
    }
}

void store_faces(db::StatementGroup& group, db::Connection& c, const std::string& path,
                 const std::vector<DetectedFace>& faces) {
    for (const auto& face : faces) {
        // Matched just before its insert, so a face matched earlier is a candidate.
        const auto person = faces::best_person_match_blocking(c, face.embedding, std::nullopt);
        const auto blob = faces::encode_embedding(face.embedding);
        group.attempt([&] {
            c.execute(FACE_INSERT_SQL, face.id, path, face.x, face.y, face.w, face.h, blob, person, face.confidence,
                      face.crop_path, util::now_rfc3339());
        });
    }
}

// Runs one item and finishes its row. Its results and the row's end are committed
// together, so an item is never half stored.
awaitable<void> process_item(db::Pool& pool, const AiState& ai, const QueueItem& item) {
    // Must stay the same test as in run_pass, or an item would run on a component whose state was
    // not checked.
    const bool tagging = item.kind == TAG_KIND;
    std::vector<ClipTag> tags;
    std::vector<DetectedFace> faces;
    std::optional<std::string> error;
    // The lambdas refer to this coroutine's parameters, which stay alive because the call is
    // awaited right here.
    if (tagging)
        error = co_await model_call(tags, [&] { return tag_image(ai, item.path); });
    else
        error = co_await model_call(faces, [&] { return detect_faces(ai, item.path, ai.face_crops_dir); });
    if (error) {
        co_await finish_scan_item(pool, item.id, "error", std::move(error));
        co_return;
    }
    auto write = [&](db::Connection& c) {
        db::run_grouped(c, [&](db::StatementGroup& group) {
            if (tagging)
                store_tags(group, c, item.path, tags);
            else
                store_faces(group, c, item.path, faces);
            // An image without tags or faces ends 'done' as well. Should the group fail as a
            // whole, the row stays 'processing' until requeue_interrupted_items runs at the next
            // start.
            group.attempt([&] { write_finish(c, item.id, "done", std::nullopt); });
        });
    };
    co_await ignoring_failure(pool, write);
}

} // namespace

awaitable<void> finish_scan_item(db::Pool& pool, const std::string& id, std::string_view status,
                                 std::optional<std::string> error) {
    if (error) LOG.warn("scan_queue item {} failed: {}", id, *error);
    auto write = [&](db::Connection& c) { write_finish(c, id, status, error); };
    co_await ignoring_failure(pool, write);
}

awaitable<void> requeue_interrupted_items(db::Pool& pool) {
    try {
        co_await pool.with([](db::Connection& c) {
            c.execute("UPDATE scan_queue SET status = 'pending' WHERE status = 'processing'");
        });
    } catch (const std::exception& e) {
        LOG.warn("couldn't requeue interrupted scan items: {}", e.what());
    }
}

awaitable<std::size_t> run_pass(db::Pool& pool, const AiState& ai) {
    // With the switch off nothing is downloaded either, and the rows stay queued.
    if (!co_await ai_enabled(pool)) co_return 0;
    // Taken before a failed download is restarted below: the rows waiting on it then
    // end 'error' instead of waiting for the new attempt.
    const ModelStatus clip = model_status(ai.shared->clip_download);
    const ModelStatus runtime = model_status(ai.shared->runtime_download);
    auto executor = co_await asio::this_coro::executor;
    ensure_clip_model(executor, ai);
    ensure_onnx_runtime(executor, ai);

    const auto batch = co_await pending_batch(pool);
    if (!batch) co_return 0;
    std::size_t processed = 0;
    for (const auto& item : *batch) {
        // Skipped items are not counted. A batch that only waits for downloads therefore gives 0,
        // and the worker sleeps instead of reading the same rows in a tight loop.
        if (!usable(item.kind == TAG_KIND ? clip : runtime)) continue;
        co_await ignoring_failure(pool, [&item](db::Connection& c) { mark_processing(c, item.id); });
        co_await process_item(pool, ai, item);
        // Counts items that ended in 'error' too, since they were worked on.
        ++processed;
    }
    co_return processed;
}

awaitable<void> wait_for_work(const AiState& ai) {
    // The time limit brings the worker back even without a signal, for instance to rows whose
    // component has become ready since.
    co_await ai.worker_wakeup->wait_for(ai.shared->config.worker_idle_wait);
}

awaitable<void> run_ai_worker(std::shared_ptr<AppState> state) {
    // Has to come before the first pass: at this point no item of this run is in progress, so a
    // 'processing' row can only be a leftover. Later it would also catch the current item.
    co_await requeue_interrupted_items(*state->pool);
    for (;;) {
        const std::size_t processed = co_await run_pass(*state->pool, state->ai);
        // After a pass that did something the next starts at once: 12 usable rows take passes of
        // 5, 5 and 2, then one of 0 that leads to the wait.
        if (processed == 0) co_await wait_for_work(state->ai);
    }
}

} // namespace corvila::ai
