/*
 * Tags a picture by comparing its CLIP embedding with a table of term embeddings. tag_image drives
 * the steps: decode, resize, cut the centred square, normalise it into colour planes, run the
 * model and rank the terms by dot product. The model is loaded on first use, together with the
 * terms and their rows, and later calls share it through a slot in the AI state. Terms and rows
 * are parallel lists matched by index, so their order and count must agree.
 */
#include "ai/clip.hpp"

#include "ai/download_state.hpp"
#include "ai/image.hpp"
#include "ai/locked_session.hpp"
#include "ai/onnxruntime_locate.hpp"
#include "ai/unit_prefix.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstring>

namespace corvila::ai {

// What one load yields. Terms and rows do not change once built, so tag_image reads them without
// going through the session's lock.
struct ClipModel {
    ClipModel(OnnxSession s, std::vector<std::string> t, std::vector<ClipEmbedding> r)
        : session(std::move(s), "clip session lock poisoned"), terms(std::move(t)), rows(std::move(r)) {}
    LockedSession session;
    std::vector<std::string> terms;
    std::vector<ClipEmbedding> rows;
};

namespace {

constexpr float MEAN[3] = {0.48145467f, 0.4578275f, 0.40821072f};
constexpr float STD[3] = {0.26862955f, 0.2613026f, 0.2757771f};

std::shared_ptr<ClipModel> load_clip_model(const AiShared& ai) {
    const auto library = find_onnxruntime_dylib(ai.models_dir, ai.config.system_runtimes);
    if (!library) throw AppError::internal("ONNX Runtime dylib not found");
    const OnnxRuntime& runtime = init_onnx_runtime(*library);
    auto session = OnnxSession::from_file(runtime, ai.clip_model_path);
    auto terms = clip_terms(ai.config.clip_vocabulary);
    auto rows = clip_rows(ai.config.clip_term_embeddings);
    // Term i is scored with row i, and best_terms would quietly stop at the shorter list; a
    // difference in count is refused here instead.
    if (terms.size() != rows.size()) {
        throw AppError::internal(fmt::format("clip vocabulary/embeddings mismatch: {} terms vs {} embedding rows",
                                             terms.size(), rows.size()));
    }
    return std::make_shared<ClipModel>(std::move(session), std::move(terms), std::move(rows));
}

} // namespace

// Blank lines take no index, so the row table must count only the terms kept: " cat\r\n\ndog"
// gives "cat" and "dog", for rows 0 and 1. The last line needs no newline, since substr then takes
// the rest.
std::vector<std::string> clip_terms(std::string_view vocabulary) {
    std::vector<std::string> terms;
    while (!vocabulary.empty()) {
        const auto end = vocabulary.find('\n');
        std::string_view line = vocabulary.substr(0, end);
        vocabulary = end == std::string_view::npos ? std::string_view{} : vocabulary.substr(end + 1);
        const auto first = line.find_first_not_of(" \t\r\v\f");
        if (first == std::string_view::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r\v\f") - first + 1);
        terms.emplace_back(line);
    }
    return terms;
}

std::vector<ClipEmbedding> clip_rows(std::string_view table) {
    static_assert(std::endian::native == std::endian::little, "the term table is little-endian");
    constexpr std::size_t ROW_BYTES = CLIP_DIMS * sizeof(float);
    // Rounds down: a row is 512 * 4 = 2048 bytes, so 5000 bytes give 2 rows and the last 904 are
    // ignored.
    std::vector<ClipEmbedding> rows(table.size() / ROW_BYTES);
    for (std::size_t i = 0; i < rows.size(); ++i)
        std::memcpy(rows[i].data(), table.data() + i * ROW_BYTES, ROW_BYTES);
    return rows;
}

// Both sides must be above 0, which tag_image checks first. For 640 x 480 the scale is 224 / 480:
// the height becomes 224 and the width about 298.7 before scaled_side makes it whole.
Size clip_resized_size(int width, int height) {
    const float scale = static_cast<float>(CLIP_SIDE) / static_cast<float>(std::min(width, height));
    return {scaled_side(width, scale), scaled_side(height, scale)};
}

// Halves round down: a side of 299 leaves 75 pixels over and starts at 37.
int clip_square_offset(int side) { return side > CLIP_SIDE ? (side - CLIP_SIDE) / 2 : 0; }

std::vector<float> clip_pixel_values(const RgbPixels& square) {
    // 256 values per channel, worked out once: the same floats as per pixel, without the divisions.
    static const auto table = [] {
        std::array<std::array<float, 256>, 3> t{};
        for (int c = 0; c < 3; ++c)
            for (int byte = 0; byte < 256; ++byte)
                t[c][byte] = (static_cast<float>(byte) / 255.0f - MEAN[c]) / STD[c];
        return t;
    }();
    constexpr std::size_t PLANE = CLIP_SIDE * CLIP_SIDE;
    // Pixel x = 3, y = 2 has red at 2 * 224 + 3 = 451, green at 50627 and blue at 100803. The 0
    // left in the padding is a normalised value, the mean colour; black would be about -1.79 in
    // red.
    std::vector<float> values(3 * PLANE, 0.0f);
    const int width = std::min(square.width, CLIP_SIDE);
    if (width <= 0) return values;
    for (int y = 0; y < std::min(square.height, CLIP_SIDE); ++y) {
        const std::uint8_t* px = square.at(0, y);
        float* r = &values[y * CLIP_SIDE];
        float* g = r + PLANE;
        float* b = g + PLANE;
        for (int x = 0; x < width; ++x, px += 3) {
            r[x] = table[0][px[0]];
            g[x] = table[1][px[1]];
            b[x] = table[2][px[2]];
        }
    }
    return values;
}

ClipEmbedding clip_embedding(std::span<const float> output) { return unit_prefix<CLIP_DIMS>(output); }

std::vector<ClipTag> best_terms(const ClipEmbedding& image, std::span<const std::string> terms,
                                std::span<const ClipEmbedding> rows) {
    std::vector<ClipTag> kept;
    for (std::size_t i = 0; i < terms.size() && i < rows.size(); ++i) {
        float score = 0.0f;
        for (std::size_t d = 0; d < CLIP_DIMS; ++d)
            score += image[d] * rows[i][d];
        if (score >= CLIP_MIN_SCORE) kept.push_back({terms[i], score}); // NaN is never kept
    }
    // Sorted before the cut, so that the best 8 stay rather than the first 8 of the vocabulary.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ClipTag& a, const ClipTag& b) { return std::strong_order(a.score, b.score) > 0; });
    if (kept.size() > CLIP_MAX_TAGS) kept.resize(CLIP_MAX_TAGS);
    return kept;
}

std::vector<ClipTag> tag_image(const AiState& ai, const std::filesystem::path& image) {
    AiShared& shared = *ai.shared;
    if (model_status(shared.clip_download).kind != ModelStatus::Kind::ready)
        throw AppError::internal("model not ready");
    // Created under the slot's lock, so at most one creation runs; a failure leaves it empty.
    std::shared_ptr<ClipModel> model = shared.clip_session.with([&](std::shared_ptr<ClipModel>& slot) {
        if (!slot) slot = load_clip_model(shared);
        // The returned copy keeps the model alive for this call after the slot's lock is released.
        return slot;
    });

    // A JPEG decoded at reduced scale (as sharp does) still keeps twice the 224 pixels for
    // the Catmull-Rom step; the sizes follow the file's own pixels.
    DecodedImage decoded = decode_rgb8_reduced(image, 2 * CLIP_SIDE);
    if (decoded.width == 0 || decoded.height == 0) throw AppError::internal("image has zero dimensions");
    const Size resized = clip_resized_size(decoded.width, decoded.height);
    auto scaled = resize_exact(std::move(decoded.image), resized.width, resized.height);
    const int left = clip_square_offset(resized.width), top = clip_square_offset(resized.height);
    // The min keeps the cut inside the picture should a resized side be under 224;
    // clip_pixel_values pads the rest.
    const RgbPixels square = rgb_pixels(scaled.get(), left, top, std::min(CLIP_SIDE, resized.width - left),
                                        std::min(CLIP_SIDE, resized.height - top));
    std::vector<float> pixels = clip_pixel_values(square);

    // A one-token text input fills the model's text side. CLIP's image embedding does not depend
    // on it, and only "image_embeds" is asked for. These arrays and `pixels` stay in scope until
    // the run is over.
    std::int64_t ids[1] = {0}, mask[1] = {1};
    const std::vector<TensorInput> inputs{int64_input("input_ids", ids, {1, 1}),
                                          float_input("pixel_values", pixels, {1, 3, CLIP_SIDE, CLIP_SIDE}),
                                          int64_input("attention_mask", mask, {1, 1})};
    const char* outputs[] = {"image_embeds"};
    const TensorOutput embeds =
        model->session.use([&](OnnxSession& s) { return std::move(s.run(inputs, outputs).at(0)); });
    return best_terms(clip_embedding(embeds.values), model->terms, model->rows);
}

} // namespace corvila::ai
