/*
 * Picks the ONNX Runtime library to load by testing paths in order of preference, without opening
 * any of them.
 */
#include "ai/onnxruntime_locate.hpp"

#include <sys/stat.h>

namespace corvila::ai {

namespace {
bool path_exists(const std::filesystem::path& path) {
    // stat follows symbolic links, so a dangling link counts as missing, while a directory of that
    // name counts as found.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
} // namespace

std::optional<std::filesystem::path> find_onnxruntime_dylib(const std::filesystem::path& models_dir,
                                                            std::span<const std::filesystem::path> system_runtimes) {
    if (auto own = models_dir / RUNTIME_LIBRARY_FILE; path_exists(own)) return own;
    for (const auto& candidate : system_runtimes) {
        if (path_exists(candidate)) return candidate;
    }
    return std::nullopt;
}

} // namespace corvila::ai
