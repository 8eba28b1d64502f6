#pragma once
#include "runtime/guarded.hpp"
#include "runtime/notify.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::ai {

// State of a downloadable AI component.
struct ModelStatus {
    enum class Kind { not_downloaded, downloading, ready, error };
    Kind kind = Kind::not_downloaded;
    std::string error; // set for Kind::error

    static ModelStatus ready() { return {Kind::ready, {}}; }
    static ModelStatus not_downloaded() { return {Kind::not_downloaded, {}}; }
    static ModelStatus downloading() { return {Kind::downloading, {}}; }
    static ModelStatus failed(std::string text) { return {Kind::error, std::move(text)}; }
    bool operator==(const ModelStatus&) const = default;
};

// One component's download record. The flag is set exactly while a task owns the
// record; the counters are read without a lock and may mix two moments.
struct DownloadState {
    std::mutex flag_mutex;
    bool downloading = false;
    mutable std::shared_mutex status_mutex;
    ModelStatus status;
    std::atomic<std::uint64_t> downloaded{0};
    std::atomic<std::uint64_t> total{0};
};

// Where the AI components come from and how long their downloads wait; tests pass their
// own.
struct AiConfig {
    std::string runtime_host = "https://github.com";
    std::string model_host = "https://huggingface.co";
    std::string runtime_archive_path;   // this machine's release archive on runtime_host
    std::string runtime_archive_sha256; // hex; empty: nothing is downloaded and installed
    std::string model_path = "/onnx-community/CLIP-ViT-B-32-laion2B-s34B-b79K-ONNX/resolve/main/onnx/model.onnx";
    // Searched after the models folder's own copy.
    std::vector<std::filesystem::path> system_runtimes{"/usr/local/lib/libonnxruntime.so",
                                                       "/usr/lib/libonnxruntime.so"};
    // The CLIP download's wait for a runtime download run by another task.
    std::chrono::milliseconds runtime_wait_interval{2000};
    int runtime_wait_looks = 150;
    std::chrono::milliseconds worker_idle_wait{30000};
    // A download gives up when connecting takes longer than connect_timeout, or when it
    // runs slower than min_speed bytes/s for stall_time; it has no overall limit.
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::seconds stall_time{60};
    long min_speed = 1024;
    // The CLIP term table: one term per line, and 512 little-endian floats per term.
    std::string_view clip_vocabulary;
    std::string_view clip_term_embeddings;
};

// The shared parts of the CLIP and face models; defined by the tagger and the detector.
struct ClipModel;
struct FaceModels;

// What the AI worker, the downloads and the AI routes share.
struct AiShared {
    AiConfig config;
    std::filesystem::path models_dir;
    std::filesystem::path clip_model_path;
    std::shared_ptr<Notify> worker_wakeup;
    DownloadState clip_download;
    DownloadState runtime_download;
    Guarded<std::shared_ptr<ClipModel>> clip_session;
    Guarded<std::shared_ptr<FaceModels>> face_session;
};

struct AiState {
    std::filesystem::path face_crops_dir;
    std::shared_ptr<Notify> worker_wakeup;
    std::shared_ptr<AiShared> shared;
};

inline constexpr const char* CLIP_MODEL_FILE = "clip_vit_b32.onnx";

} // namespace corvila::ai
