#pragma once
#include <filesystem>
#include <optional>

namespace corvila::ai {

// The first ONNX Runtime library that exists: the one installed into the models folder,
// then the system's. Loads nothing and never fails; an unreadable path counts as missing.
std::optional<std::filesystem::path> find_onnxruntime_dylib(const std::filesystem::path& models_dir);

} // namespace corvila::ai
