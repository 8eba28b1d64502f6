#pragma once
// One snapshot of the AI machinery for the UI: the master switch, the queue by state and
// the two downloadable components.
#include "db/pool.hpp"
#include "http/readers/describe.hpp"
#include "runtime/asio.hpp"
#include "state/ai_state.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvila::ai {

struct AiStatus {
    bool enabled = false;
    std::int64_t pending = 0;
    std::int64_t processing = 0;
    std::int64_t done_today = 0; // finished on or after today's UTC date
    std::int64_t error = 0;
    std::string model_status; // the CLIP model
    // downloaded / total as a 32-bit float, held as the double its shortest text reads
    // as, so it is written as 0.1 rather than 0.10000000149011612. None without a total.
    std::optional<double> model_download_progress;
    std::optional<std::string> model_error;
    std::string face_model_status; // the ONNX Runtime, all face recognition needs
    std::optional<double> face_model_download_progress;
};

std::string_view status_name(ModelStatus::Kind kind);

// The record's progress as described for AiStatus.
std::optional<double> download_progress(const DownloadState& record);

// "Today" is the UTC date of `now`. NotFound "resource not found" without the settings
// row; any other database failure is Internal.
awaitable<AiStatus> ai_status(db::Pool& pool, const AiState& ai, std::chrono::system_clock::time_point now);

} // namespace corvila::ai

namespace corvila::http {

template <> struct Describe<ai::AiStatus> {
    static constexpr std::string_view name = "AiStatus";
    static constexpr auto fields = std::make_tuple(
        field("enabled", &ai::AiStatus::enabled), field("pending", &ai::AiStatus::pending),
        field("processing", &ai::AiStatus::processing), field("done_today", &ai::AiStatus::done_today),
        field("error", &ai::AiStatus::error), field("model_status", &ai::AiStatus::model_status),
        field("model_download_progress", &ai::AiStatus::model_download_progress),
        field("model_error", &ai::AiStatus::model_error), field("face_model_status", &ai::AiStatus::face_model_status),
        field("face_model_download_progress", &ai::AiStatus::face_model_download_progress));
};

} // namespace corvila::http
