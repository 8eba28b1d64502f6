#pragma once
// Downloads and installs the ONNX Runtime library and the CLIP model into the models
// folder. Failures are AppError texts; the tasks turn them into the record's `error`.
#include "runtime/asio.hpp"
#include "state/ai_state.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace corvila::ai {

// GETs `url` into `destination`, streamed through its ".part" sibling, which is created
// at the first body bytes of a 2xx answer and renamed into place at the end; `record`'s
// counters follow. A failed transfer leaves the ".part" file behind. Blocking.
void download_to_file(const std::string& url, const std::filesystem::path& destination, DownloadState& record,
                      const AiConfig& config);

// Checks `archive` against the pinned SHA-256, then installs its regular file
// ".../libonnxruntime.so.1.20.0" as libonnxruntime.so in `models_dir`: written beside it,
// synced and renamed over it, so a library already mapped is never truncated. Blocking.
void install_onnx_runtime(const std::filesystem::path& archive, const std::filesystem::path& models_dir,
                          const std::string& sha256_pin);

// The download tasks; each owns its record (claimed by try_begin_download) and finishes it.
awaitable<void> download_onnx_runtime(std::shared_ptr<AiShared> ai);
awaitable<void> download_clip_model(std::shared_ptr<AiShared> ai);

// Start the component's download task on `executor` when the claim succeeds; return at once.
void ensure_onnx_runtime(asio::any_io_executor executor, const AiState& ai);
void ensure_clip_model(asio::any_io_executor executor, const AiState& ai);

} // namespace corvila::ai
