#pragma once
// Image tagging with CLIP: the picture's embedding against the built-in term table.
#include "state/ai_state.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::ai {

inline constexpr int CLIP_SIDE = 224;
inline constexpr std::size_t CLIP_DIMS = 512;
inline constexpr std::size_t CLIP_MAX_TAGS = 8;
inline constexpr float CLIP_MIN_SCORE = 0.2f;

struct ClipTag {
    std::string term;
    float score;
    bool operator==(const ClipTag&) const = default;
};

using ClipEmbedding = std::array<float, CLIP_DIMS>;

// Up to 8 terms of the vocabulary for the image file, best first. Blocking. AppError
// with the failure's text ("model not ready", "ONNX Runtime dylib not found", the
// runtime's, the file system's or libvips's message, ...).
std::vector<ClipTag> tag_image(const AiState& ai, const std::filesystem::path& image);

// The steps of tag_image.

// The size the image is resized to: the shorter side becomes 224.
struct Size {
    int width, height;
    bool operator==(const Size&) const = default;
};
Size clip_resized_size(int width, int height);
// The left or top edge of the centred 224-pixel square on a side of that length.
int clip_square_offset(int side);

// The model's input from a 224 x 224 RGB square (smaller squares are padded with 0):
// channel-major, normalised with CLIP's published means and deviations.
struct RgbPixels;
std::vector<float> clip_pixel_values(const RgbPixels& square);

// The first 512 values (0 for missing ones), scaled to unit length unless all are 0.
ClipEmbedding clip_embedding(std::span<const float> output);

// Terms scoring at least 0.2 (the dot product with their row), best first, equal
// scores in vocabulary order, at most 8.
std::vector<ClipTag> best_terms(const ClipEmbedding& image, std::span<const std::string> terms,
                                std::span<const ClipEmbedding> rows);

// The terms (one per line, trimmed, empty lines skipped) and the rows of the table
// (512 little-endian floats each).
std::vector<std::string> clip_terms(std::string_view vocabulary);
std::vector<ClipEmbedding> clip_rows(std::string_view table);

} // namespace corvila::ai
