#pragma once
// What a CLIP model file makes of a 224 square (or one colour), run through the same session
// code as the tagger: the row a term table needs for that picture to score 1.
#include "ai/clip.hpp"
#include "ai/image.hpp"
#include "ai/onnx_runtime.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace corvila::test {

inline ai::ClipEmbedding clip_embedding_of(const std::filesystem::path& runtime_library,
                                           const std::filesystem::path& model, const ai::RgbPixels& square) {
    const auto& runtime = ai::init_onnx_runtime(runtime_library);
    auto session = ai::OnnxSession::from_file(runtime, model);
    auto pixels = ai::clip_pixel_values(square);
    std::int64_t ids[1] = {0}, mask[1] = {1};
    std::vector<ai::TensorInput> in{ai::int64_input("input_ids", ids, {1, 1}),
                                    ai::float_input("pixel_values", pixels, {1, 3, 224, 224}),
                                    ai::int64_input("attention_mask", mask, {1, 1})};
    const char* out[] = {"image_embeds"};
    return ai::clip_embedding(session.run(in, out).at(0).values);
}

inline ai::ClipEmbedding clip_embedding_of(const std::filesystem::path& runtime_library,
                                           const std::filesystem::path& model, std::array<std::uint8_t, 3> rgb) {
    ai::RgbPixels square{ai::CLIP_SIDE, ai::CLIP_SIDE, {}};
    for (int i = 0; i < ai::CLIP_SIDE * ai::CLIP_SIDE; ++i)
        square.bytes.insert(square.bytes.end(), rgb.begin(), rgb.end());
    return clip_embedding_of(runtime_library, model, square);
}

} // namespace corvila::test
