/*
 * Builds the start-up state of the AI features. default_ai_config fills in the runtime's download
 * path for this architecture and the embedded CLIP data; make_ai_state takes that or another
 * configuration, looks for the runtime library and the model file on disk, and sets both download
 * statuses from what it finds.
 */
#include "ai/init_state.hpp"

#include "ai/embedded.hpp"
#include "ai/onnxruntime_locate.hpp"

#include <system_error>

namespace corvila::ai {

AiConfig default_ai_config() {
    AiConfig config;
#if defined(__aarch64__)
    config.runtime_archive_path =
        "/microsoft/onnxruntime/releases/download/v1.20.0/onnxruntime-linux-aarch64-1.20.0.tgz";
#else
    config.runtime_archive_path = "/microsoft/onnxruntime/releases/download/v1.20.0/onnxruntime-linux-x64-1.20.0.tgz";
#endif
    // Left empty until a release pins the archive's digest: nothing unverified is loaded.
    config.runtime_archive_sha256 = "";
    config.clip_vocabulary = embedded::clip_vocabulary();
    config.clip_term_embeddings = embedded::clip_term_embeddings();
    return config;
}

AiState make_ai_state(const std::filesystem::path& models_dir, const std::filesystem::path& face_crops_dir,
                      AiConfig config) {
    embedded::warn_if_placeholders();
    auto wakeup = std::make_shared<Notify>();
    auto shared = std::make_shared<AiShared>();
    // The parameter is moved from here on, so the runtime search below has to read shared->config.
    shared->config = std::move(config);
    shared->models_dir = models_dir;
    shared->clip_model_path = models_dir / CLIP_MODEL_FILE;
    // AiShared and AiState hold the same Notify, so both sides signal and wait on one object.
    shared->worker_wakeup = wakeup;

    const bool runtime_found = find_onnxruntime_dylib(models_dir, shared->config.system_runtimes).has_value();
    // With an error_code, exists does not throw: a model path that cannot be examined counts as
    // not downloaded.
    std::error_code ec;
    // A model file without the runtime to run it is of no use yet.
    const bool model_ready = runtime_found && std::filesystem::exists(shared->clip_model_path, ec);
    shared->runtime_download.status = runtime_found ? ModelStatus::ready() : ModelStatus::not_downloaded();
    shared->clip_download.status = model_ready ? ModelStatus::ready() : ModelStatus::not_downloaded();
    return AiState{face_crops_dir, std::move(wakeup), std::move(shared)};
}

} // namespace corvila::ai
