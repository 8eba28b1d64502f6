#pragma once
// Face detection (a YuNet-shaped detector) and recognition (an SFace-shaped recogniser),
// both built in; only the ONNX Runtime library comes from outside.
#include "ai/clip.hpp"
#include "state/ai_state.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvila::ai {

inline constexpr int DETECTOR_MAX_SIDE = 1600;
inline constexpr int FACE_SIDE = 112;
inline constexpr std::size_t FACE_DIMS = 128;

using FaceEmbedding = std::array<float, FACE_DIMS>;

struct DetectedFace {
    std::string id; // also the crop file's stem
    std::string crop_path;
    float x, y, w, h; // in the decoded image's pixels
    FaceEmbedding embedding;
    float confidence;
};

// The faces worth keeping in the image file, each with a 112 x 112 crop saved as
// "{id}.jpg" in `crops_dir` (created, mode 0700, only when a face is kept). Blocking.
// AppError with the failure's text ("face model not ready", ...).
std::vector<DetectedFace> detect_faces(const AiState& ai, const std::filesystem::path& image,
                                       const std::filesystem::path& crops_dir);

// The steps of detect_faces.

struct Point {
    double x, y;
};
using Landmarks = std::array<Point, 5>;

// A detection in the detector image's pixels.
struct FaceCandidate {
    float x, y, w, h;
    Landmarks landmarks;
    float score;
};

// 1, or 1600 / the longer side when that is longer.
float detector_scale(int width, int height);
// Each side rounded up to a multiple of 32.
Size padded_size(Size size);
// Channel-major BGR bytes as floats over a padded_size canvas; the padding stays 0.
std::vector<float> detector_input(const RgbPixels& image, Size padded);

struct StrideOutputs {
    std::span<const float> cls, obj, bbox, kps;
};
// The candidates of one stride scoring at least 0.6, row by row; nothing when an output
// is shorter than the padded size's cells need.
void decode_stride(int stride, Size padded, const StrideOutputs& outputs, std::vector<FaceCandidate>& candidates);
// Intersection over union; 0 when the union is not positive.
float overlap(const FaceCandidate& a, const FaceCandidate& b);
// Best first (equal scores in their order), then greedily without those overlapping a
// kept one by 0.3 or more.
std::vector<FaceCandidate> suppress_overlaps(std::vector<FaceCandidate> candidates);

// At least 50 detector pixels wide and high.
bool face_big_enough(const FaceCandidate& candidate);

// The least-squares similarity transform that moves the landmarks onto the 112 x 112
// template: u = a(x - mx) + b(y - my) + 56.0262, v = -b(x - mx) + a(y - my) + 71.9008.
struct TemplateFit {
    double a, b, mx, my;
};
// nullopt when the landmarks all coincide.
std::optional<TemplateFit> fit_to_template(const Landmarks& landmarks);
Point to_template(const TemplateFit& fit, Point point);
// The 112 x 112 crop under the fit's inverse, bilinear, clamped to the image.
RgbPixels align_face(const RgbPixels& image, const TemplateFit& fit);
// The variance of the grey crop's interior Laplacian; below 40 counts as blurred.
double laplacian_variance(const RgbPixels& crop);
// Channel-major RGB bytes as floats.
std::vector<float> recogniser_input(const RgbPixels& crop);
// The first 128 values (0 for missing ones), scaled to unit length unless all are 0.
FaceEmbedding face_embedding(std::span<const float> output);

} // namespace corvila::ai
