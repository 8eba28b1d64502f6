#pragma once
#include <filesystem>
#include <optional>
#include <span>

namespace corvila::ai {

// The ONNX Runtime library installed into the models folder.
inline constexpr const char* RUNTIME_LIBRARY_FILE = "libonnxruntime.so";

// The first ONNX Runtime library that exists: the one installed into the models folder,
// then the system's. Loads nothing and never fails; an unreadable path counts as missing.
std::optional<std::filesystem::path> find_onnxruntime_dylib(const std::filesystem::path& models_dir,
                                                            std::span<const std::filesystem::path> system_runtimes);

} // namespace corvila::ai
