/*
 * Builds the AI status record from two sources: counts and the master switch from the database,
 * and the state of the two downloads from the memory shared through AiState. The database part is
 * filled first, on one connection, and a failure there ends the call before the download records
 * are looked at. Those records are read with no database call in between.
 */
#include "ai/status.hpp"

#include "ai/download_state.hpp"
#include "db/answered.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

#include <fmt/chrono.h>

namespace corvila::ai {

std::string_view status_name(ModelStatus::Kind kind) {
    switch (kind) {
    case ModelStatus::Kind::not_downloaded:
        return "not_downloaded";
    case ModelStatus::Kind::downloading:
        return "downloading";
    case ModelStatus::Kind::ready:
        return "ready";
    case ModelStatus::Kind::error:
        return "error";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can point out an enumerator added later.
    return "error";
}

std::optional<double> download_progress(const DownloadState& record) {
    const std::uint64_t total = record.total.load();
    // No total yet means no ratio, and it keeps the division below from dividing by zero.
    if (total == 0) return std::nullopt;
    const float progress = static_cast<float>(record.downloaded.load()) / static_cast<float>(total);
    char text[32];
    // Without a precision, to_chars writes the shortest text that gives the same float: 1 of 3
    // bytes becomes "0.33333334", which strtod reads as that double. It adds no terminator, hence
    // the byte held back for the one strtod needs.
    const auto end = std::to_chars(text, text + sizeof text - 1, progress).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

awaitable<AiStatus> ai_status(db::Pool& pool, const AiState& ai, std::chrono::system_clock::time_point now) {
    const std::string today = fmt::format("{:%Y-%m-%d}", std::chrono::floor<std::chrono::seconds>(now));
    AiStatus status = co_await db::with_answered_errors(pool, [&today](db::Connection& c) {
        auto count = [&c](const char* sql, auto... args) {
            // COUNT(*) yields a row even for an empty table, so query_one finds one and an empty
            // queue reads as 0.
            return c.query_one(sql, args...).template get<std::int64_t>(0);
        };
        AiStatus s;
        s.enabled = c.query_one("SELECT enabled FROM ai_settings WHERE id = 1").get<bool>("enabled");
        s.pending = count("SELECT COUNT(*) FROM scan_queue WHERE status = 'pending'");
        s.processing = count("SELECT COUNT(*) FROM scan_queue WHERE status = 'processing'");
        // Compared as text: the bare date is a prefix of that day's timestamps and sorts before
        // them, so the whole day counts from midnight on.
        s.done_today = count("SELECT COUNT(*) FROM scan_queue WHERE status = 'done' AND finished_at >= ?", today);
        s.error = count("SELECT COUNT(*) FROM scan_queue WHERE status = 'error'");
        return s;
    });
    // Taken once, so the name and the error text below belong to the same moment. The progress is
    // loaded separately and may be slightly newer.
    const ModelStatus clip = model_status(ai.shared->clip_download);
    status.model_status = status_name(clip.kind);
    status.model_download_progress = download_progress(ai.shared->clip_download);
    if (clip.kind == ModelStatus::Kind::error) status.model_error = clip.error;
    status.face_model_status = status_name(model_status(ai.shared->runtime_download).kind);
    status.face_model_download_progress = download_progress(ai.shared->runtime_download);
    co_return status;
}

} // namespace corvila::ai
