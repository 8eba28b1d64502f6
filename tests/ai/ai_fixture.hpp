#pragma once
// An AI state over a temporary models folder that holds the real runtime library (a
// link to it) and the stand-in CLIP model, and small images written by libvips.
#include "ai/init_state.hpp"
#include "fs/vips.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvila::test {

inline const std::filesystem::path STANDIN_MODELS = CORVILA_AI_MODELS_DIR;

struct AiFixture {
    TempDir dir;
    std::filesystem::path models = dir / "ai_models";
    std::filesystem::path crops = dir / "face_crops";

    // `runtime`/`clip`: whether the library and the model file are in the models folder.
    ai::AiState make_state(bool runtime, bool clip, ai::AiConfig config = ai::default_ai_config(),
                           const std::string& clip_model = "clip_standin.onnx") {
        std::filesystem::create_directories(models);
        if (runtime) std::filesystem::create_symlink(CORVILA_ONNXRUNTIME_SO, models / "libonnxruntime.so");
        if (clip) std::filesystem::copy_file(STANDIN_MODELS / clip_model, models / "clip_vit_b32.onnx");
        config.system_runtimes.clear();
        return ai::make_ai_state(models, crops, std::move(config));
    }
};

// An RGB image of width x height whose pixel (x, y) is `colour(x, y)`, saved in the format
// the path's extension names.
inline void write_image(const std::filesystem::path& path, int width, int height,
                        const std::function<std::array<std::uint8_t, 3>(int, int)>& colour) {
    ASSERT_TRUE(fs::start_vips());
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (auto v : colour(x, y))
                bytes.push_back(v);
    fs::VipsPtr<VipsImage> image(
        vips_image_new_from_memory(bytes.data(), bytes.size(), width, height, 3, VIPS_FORMAT_UCHAR));
    ASSERT_TRUE(image);
    ASSERT_EQ(vips_image_write_to_file(image.get(), path.c_str(), nullptr), 0) << vips_error_buffer();
}

// The text of what `fn` throws, or "no failure".
inline std::string failure_text(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

inline void write_solid(const std::filesystem::path& path, int width, int height, std::array<std::uint8_t, 3> rgb) {
    write_image(path, width, height, [&](int, int) { return rgb; });
}

} // namespace corvila::test
