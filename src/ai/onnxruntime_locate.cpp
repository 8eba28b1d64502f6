#include "ai/onnxruntime_locate.hpp"

#include <array>
#include <system_error>

namespace corvila::ai {

std::optional<std::filesystem::path> find_onnxruntime_dylib(const std::filesystem::path& models_dir) {
    const std::array<std::filesystem::path, 3> candidates{
        models_dir / "libonnxruntime.so",
        "/usr/local/lib/libonnxruntime.so",
        "/usr/lib/libonnxruntime.so",
    };
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

} // namespace corvila::ai
