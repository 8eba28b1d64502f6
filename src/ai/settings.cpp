/*
 * Reads and changes the one AI settings row (id 1) and keeps the scan folders in
 * `ai_scan_locations`. Each statement runs inside db::with_answered_errors on a connection of the
 * pool. An update goes through read, merge and write before it signals the worker, because the
 * worker learns of the switches only from the database.
 */
#include "ai/settings.hpp"

#include "ai/downloads.hpp"
#include "db/answered.hpp"
#include "error/app_error.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace corvila::ai {

awaitable<AiSettings> read_ai_settings(db::Pool& pool) {
    co_return co_await db::with_answered_errors(pool, [](db::Connection& c) {
        auto row = c.query_one("SELECT enabled, face_recognition_enabled, image_tagging_enabled, updated_at FROM "
                               "ai_settings WHERE id = 1");
        return AiSettings{row.get<bool>("enabled"), row.get<bool>("face_recognition_enabled"),
                          row.get<bool>("image_tagging_enabled"), row.get<std::string>("updated_at")};
    });
}

awaitable<AiSettings> update_ai_settings(db::Pool& pool, const AiState& ai, AiSettingsChange change) {
    const AiSettings current = co_await read_ai_settings(pool);
    // A field left empty takes the value just read: a change of only enabled = true over stored
    // false, true, false gives true, true, false. All three switches are then written, not just
    // the changed one.
    const AiSettings merged{change.enabled.value_or(current.enabled),
                            change.face_recognition_enabled.value_or(current.face_recognition_enabled),
                            change.image_tagging_enabled.value_or(current.image_tagging_enabled), util::now_rfc3339()};
    co_await db::with_answered_errors(pool, [&merged](db::Connection& c) {
        c.execute("UPDATE ai_settings SET enabled = ?, face_recognition_enabled = ?, image_tagging_enabled = ?, "
                  "updated_at = ? WHERE id = 1",
                  int{merged.enabled}, int{merged.face_recognition_enabled}, int{merged.image_tagging_enabled},
                  merged.updated_at);
    });
    // Comes after the write, since the worker reads the switch again at the start of its pass. A
    // failed write throws above, so it wakes nothing and starts no download.
    ai.worker_wakeup->notify_one();
    auto executor = co_await asio::this_coro::executor;
    // Decided on the merged values, so any update, even an empty one, asks again for the component
    // of a feature that was already on.
    if (merged.image_tagging_enabled) ensure_clip_model(executor, ai);
    if (merged.face_recognition_enabled) ensure_onnx_runtime(executor, ai);
    co_return merged;
}

awaitable<std::vector<AiScanLocation>> list_scan_locations(db::Pool& pool) {
    co_return co_await db::with_answered_errors(pool, [](db::Connection& c) {
        std::vector<AiScanLocation> out;
        for (const auto& row : c.query("SELECT * FROM ai_scan_locations ORDER BY added_at DESC"))
            out.push_back({row.get<std::string>("path"), row.get<std::string>("added_at")});
        return out;
    });
}

awaitable<AiScanLocation> add_scan_location(db::Pool& pool, std::string path) {
    // Trimming serves the test alone: "   " is refused, while " /a" is stored with its leading
    // space.
    if (util::trim_unicode_whitespace(path).empty()) throw AppError::bad_request("path is required");
    AiScanLocation location{std::move(path), util::now_rfc3339()};
    co_await db::with_answered_errors(pool, [&location](db::Connection& c) {
        // Adding a known path is no error and changes nothing, so the time returned can be later
        // than the one list_scan_locations shows.
        c.execute("INSERT INTO ai_scan_locations (path, added_at) VALUES (?, ?) ON CONFLICT(path) DO NOTHING",
                  location.path, location.added_at);
    });
    co_return location;
}

awaitable<bool> remove_scan_location(db::Pool& pool, std::string path) {
    co_return co_await db::with_answered_errors(pool, [&path](db::Connection& c) {
        // Counts the deleted rows: an unknown path gives 0 and so false, not an error.
        return c.execute("DELETE FROM ai_scan_locations WHERE path = ?", path) > 0;
    });
}

} // namespace corvila::ai
