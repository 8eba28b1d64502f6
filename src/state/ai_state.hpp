#pragma once
#include "runtime/guarded.hpp"
#include "runtime/notify.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace corvila::ai {

// State of a downloadable AI component.
struct ModelStatus {
    enum class Kind { not_downloaded, downloading, ready, error };
    Kind kind = Kind::not_downloaded;
    std::string error; // set for Kind::error

    static ModelStatus ready() { return {Kind::ready, {}}; }
    static ModelStatus not_downloaded() { return {Kind::not_downloaded, {}}; }
};

struct DownloadState {
    bool running = false;
    ModelStatus status;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
};

// The loaded CLIP model; defined by the CLIP tagger.
class ClipSession;

// What the AI worker, the downloads and the AI routes share.
struct AiShared {
    std::filesystem::path models_dir;
    std::filesystem::path clip_model_path;
    std::shared_ptr<Notify> worker_wakeup;
    Guarded<std::shared_ptr<ClipSession>> clip_session;
    Guarded<DownloadState> clip_download;
    Guarded<DownloadState> runtime_download;
};

struct AiState {
    std::filesystem::path face_crops_dir;
    std::shared_ptr<Notify> worker_wakeup;
    std::shared_ptr<AiShared> shared;
};

inline constexpr const char* CLIP_MODEL_FILE = "clip_vit_b32.onnx";

} // namespace corvila::ai
