#include "ai/init_state.hpp"

#include "ai/onnxruntime_locate.hpp"

#include <system_error>

namespace corvila::ai {

AiState make_ai_state(const std::filesystem::path& models_dir, const std::filesystem::path& face_crops_dir) {
    auto wakeup = std::make_shared<Notify>();
    auto shared = std::make_shared<AiShared>();
    shared->models_dir = models_dir;
    shared->clip_model_path = models_dir / CLIP_MODEL_FILE;
    shared->worker_wakeup = wakeup;

    const bool runtime_found = find_onnxruntime_dylib(models_dir).has_value();
    std::error_code ec;
    // A model file without the runtime to run it is of no use yet.
    const bool model_ready = runtime_found && std::filesystem::exists(shared->clip_model_path, ec);
    shared->runtime_download.with([&](DownloadState& d) {
        d.status = runtime_found ? ModelStatus::ready() : ModelStatus::not_downloaded();
    });
    shared->clip_download.with([&](DownloadState& d) {
        d.status = model_ready ? ModelStatus::ready() : ModelStatus::not_downloaded();
    });
    return AiState{face_crops_dir, std::move(wakeup), std::move(shared)};
}

} // namespace corvila::ai
