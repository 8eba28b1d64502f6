#include "ai/faces.hpp"

#include "ai/download_state.hpp"
#include "ai/embedded.hpp"
#include "ai/image.hpp"
#include "ai/locked_session.hpp"
#include "ai/onnxruntime_locate.hpp"
#include "ai/unit_prefix.hpp"
#include "fs/ops/make_directories.hpp"
#include "util/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>

namespace corvila::ai {

struct FaceModels {
    FaceModels(OnnxSession d, OnnxSession r)
        : detector(std::move(d), "yunet session lock poisoned"),
          recogniser(std::move(r), "sface session lock poisoned") {}
    LockedSession detector;
    LockedSession recogniser;
};

namespace {

constexpr Point TEMPLATE[5] = {
    {38.2946, 51.6963}, {73.5318, 51.5014}, {56.0252, 71.7366}, {41.5493, 92.3655}, {70.7299, 92.2041}};
constexpr double TEMPLATE_CX = 56.0262, TEMPLATE_CY = 71.9008;
constexpr float MIN_SCORE = 0.6f;
constexpr float MAX_OVERLAP = 0.3f;
constexpr float MIN_FACE_SIDE = 50.0f;
constexpr double MIN_SHARPNESS = 40.0;
constexpr int STRIDES[3] = {8, 16, 32};

std::shared_ptr<FaceModels> load_face_models(const AiShared& ai) {
    const auto library = find_onnxruntime_dylib(ai.models_dir, ai.config.system_runtimes);
    if (!library) throw AppError::internal("ONNX Runtime dylib not found");
    const OnnxRuntime& runtime = init_onnx_runtime(*library);
    auto detector = OnnxSession::from_bytes(runtime, embedded::yunet_model());
    auto recogniser = OnnxSession::from_bytes(runtime, embedded::sface_model());
    return std::make_shared<FaceModels>(std::move(detector), std::move(recogniser));
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); } // NaN stays NaN

RgbPixels from_vips(VipsImage* image) { return rgb_pixels(image); }

void save_crop(const RgbPixels& crop, const std::filesystem::path& path) {
    fs::VipsPtr<VipsImage> image(vips_image_new_from_memory(crop.bytes.data(), crop.bytes.size(), crop.width,
                                                            crop.height, 3, VIPS_FORMAT_UCHAR));
    if (!image || vips_jpegsave(image.get(), path.c_str(), "Q", 75, nullptr) != 0) {
        std::string text = vips_error_buffer();
        vips_error_clear();
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        throw AppError::internal(text.empty() ? "the face crop could not be written" : text);
    }
}

} // namespace

float detector_scale(int width, int height) {
    const int longer = std::max(width, height);
    return longer > DETECTOR_MAX_SIDE ? static_cast<float>(DETECTOR_MAX_SIDE) / static_cast<float>(longer) : 1.0f;
}

Size padded_size(Size size) { return {(size.width + 31) / 32 * 32, (size.height + 31) / 32 * 32}; }

std::vector<float> detector_input(const RgbPixels& image, Size padded) {
    const std::size_t plane = static_cast<std::size_t>(padded.width) * padded.height;
    std::vector<float> values(3 * plane, 0.0f);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* px = image.at(x, y);
            const std::size_t at = static_cast<std::size_t>(y) * padded.width + x;
            values[at] = px[2];
            values[plane + at] = px[1];
            values[2 * plane + at] = px[0];
        }
    }
    return values;
}

void decode_stride(int stride, Size padded, const StrideOutputs& out, std::vector<FaceCandidate>& candidates) {
    const int cols = padded.width / stride, rows = padded.height / stride;
    const std::size_t n = static_cast<std::size_t>(cols) * rows;
    if (out.cls.size() < n || out.obj.size() < n || out.bbox.size() < 4 * n || out.kps.size() < 10 * n) return;
    const float s = static_cast<float>(stride);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * cols + c;
            const float score = std::sqrt(clamp01(out.cls[i]) * clamp01(out.obj[i]));
            if (score < MIN_SCORE) continue; // a NaN score goes on, as the comparison is false
            const float* box = &out.bbox[4 * i];
            const float cx = (c + box[0]) * s, cy = (r + box[1]) * s;
            const float w = std::exp(box[2]) * s, h = std::exp(box[3]) * s;
            FaceCandidate candidate{cx - w / 2, cy - h / 2, w, h, {}, score};
            for (int k = 0; k < 5; ++k) {
                candidate.landmarks[k] = {(c + out.kps[10 * i + 2 * k]) * s, (r + out.kps[10 * i + 2 * k + 1]) * s};
            }
            candidates.push_back(candidate);
        }
    }
}

float overlap(const FaceCandidate& a, const FaceCandidate& b) {
    const float iw = std::max(0.0f, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
    const float ih = std::max(0.0f, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
    const float intersection = iw * ih;
    const float denominator = a.w * a.h + b.w * b.h - intersection;
    return denominator > 0.0f ? intersection / denominator : 0.0f;
}

std::vector<FaceCandidate> suppress_overlaps(std::vector<FaceCandidate> candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const FaceCandidate& a, const FaceCandidate& b) {
        return std::strong_order(a.score, b.score) > 0;
    });
    std::vector<FaceCandidate> kept;
    for (const FaceCandidate& c : candidates) {
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const FaceCandidate& k) { return overlap(c, k) >= MAX_OVERLAP; }))
            kept.push_back(c);
    }
    return kept;
}

bool face_big_enough(const FaceCandidate& c) { return c.w >= MIN_FACE_SIDE && c.h >= MIN_FACE_SIDE; }

std::optional<TemplateFit> fit_to_template(const Landmarks& landmarks) {
    double mx = 0, my = 0;
    for (const Point& p : landmarks) {
        mx += p.x;
        my += p.y;
    }
    mx /= 5;
    my /= 5;
    double s = 0, sa = 0, sb = 0;
    for (int k = 0; k < 5; ++k) {
        const double p = landmarks[k].x - mx, q = landmarks[k].y - my;
        const double u = TEMPLATE[k].x - TEMPLATE_CX, v = TEMPLATE[k].y - TEMPLATE_CY;
        s += p * p + q * q;
        sa += p * u + q * v;
        sb += q * u - p * v;
    }
    // Coinciding landmarks give no transform, and NaN positions in the crop.
    if (!(s > 0) || !std::isfinite(s)) return std::nullopt;
    const TemplateFit fit{sa / s, sb / s, mx, my};
    const double d = fit.a * fit.a + fit.b * fit.b;
    if (!(d > 0) || !std::isfinite(d)) return std::nullopt;
    return fit;
}

Point to_template(const TemplateFit& f, Point p) {
    const double dx = p.x - f.mx, dy = p.y - f.my;
    return {f.a * dx + f.b * dy + TEMPLATE_CX, -f.b * dx + f.a * dy + TEMPLATE_CY};
}

RgbPixels align_face(const RgbPixels& image, const TemplateFit& fit) {
    const double a = fit.a, b = fit.b, mx = fit.mx, my = fit.my, d = a * a + b * b;
    RgbPixels crop{FACE_SIDE, FACE_SIDE, std::vector<std::uint8_t>(FACE_SIDE * FACE_SIDE * 3)};
    const double max_x = image.width - 1.001, max_y = image.height - 1.001;
    for (int r = 0; r < FACE_SIDE; ++r) {
        for (int c = 0; c < FACE_SIDE; ++c) {
            const double U = c - TEMPLATE_CX, V = r - TEMPLATE_CY;
            const double x = std::clamp((a * U - b * V) / d + mx, 0.0, std::max(0.0, max_x));
            const double y = std::clamp((b * U + a * V) / d + my, 0.0, std::max(0.0, max_y));
            const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
            const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
            const double fx = x - x0, fy = y - y0;
            const std::uint8_t *p00 = image.at(x0, y0), *p10 = image.at(x1, y0), *p01 = image.at(x0, y1),
                               *p11 = image.at(x1, y1);
            std::uint8_t* out = &crop.bytes[(static_cast<std::size_t>(r) * FACE_SIDE + c) * 3];
            for (int ch = 0; ch < 3; ++ch) {
                const double v = (1 - fx) * (1 - fy) * p00[ch] + fx * (1 - fy) * p10[ch] + (1 - fx) * fy * p01[ch] +
                                 fx * fy * p11[ch];
                out[ch] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
            }
        }
    }
    return crop;
}

double laplacian_variance(const RgbPixels& crop) {
    if (crop.width < 3 || crop.height < 3) return 0.0;
    std::vector<int> grey(static_cast<std::size_t>(crop.width) * crop.height);
    for (int y = 0; y < crop.height; ++y) {
        for (int x = 0; x < crop.width; ++x) {
            const std::uint8_t* px = crop.at(x, y);
            grey[static_cast<std::size_t>(y) * crop.width + x] = (2126 * px[0] + 7152 * px[1] + 722 * px[2]) / 10000;
        }
    }
    auto g = [&](int x, int y) { return grey[static_cast<std::size_t>(y) * crop.width + x]; };
    std::vector<float> laplacian;
    laplacian.reserve(grey.size());
    for (int y = 1; y + 1 < crop.height; ++y) {
        for (int x = 1; x + 1 < crop.width; ++x) {
            laplacian.push_back(
                static_cast<float>(g(x, y - 1) + g(x, y + 1) + g(x - 1, y) + g(x + 1, y) - 4 * g(x, y)));
        }
    }
    double sum = 0;
    for (float v : laplacian)
        sum += v;
    const double mean = sum / static_cast<double>(laplacian.size());
    double squares = 0;
    for (float v : laplacian)
        squares += (v - mean) * (v - mean);
    return squares / static_cast<double>(laplacian.size());
}

std::vector<float> recogniser_input(const RgbPixels& crop) {
    const std::size_t plane = static_cast<std::size_t>(crop.width) * crop.height;
    std::vector<float> values(3 * plane);
    for (std::size_t i = 0; i < plane; ++i) {
        for (int ch = 0; ch < 3; ++ch)
            values[ch * plane + i] = crop.bytes[i * 3 + ch];
    }
    return values;
}

FaceEmbedding face_embedding(std::span<const float> output) { return unit_prefix<FACE_DIMS>(output); }

std::vector<DetectedFace> detect_faces(const AiState& ai, const std::filesystem::path& image,
                                       const std::filesystem::path& crops_dir) {
    AiShared& shared = *ai.shared;
    if (model_status(shared.runtime_download).kind != ModelStatus::Kind::ready) {
        throw AppError::internal("face model not ready");
    }
    std::shared_ptr<FaceModels> models = shared.face_session.with([&](std::shared_ptr<FaceModels>& slot) {
        if (!slot) slot = load_face_models(shared);
        return slot;
    });

    auto decoded = decode_rgb8(image);
    const int width = vips_image_get_width(decoded.get()), height = vips_image_get_height(decoded.get());
    if (width == 0 || height == 0) throw AppError::internal("image has zero dimensions");
    const float scale = detector_scale(width, height);
    if (scale != 1.0f)
        decoded = resize_exact(std::move(decoded), scaled_side(width, scale), scaled_side(height, scale));
    const RgbPixels picture = from_vips(decoded.get());
    decoded.reset();

    const Size padded = padded_size({picture.width, picture.height});
    std::vector<float> input = detector_input(picture, padded);
    const std::vector<TensorInput> inputs{float_input("input", input, {1, 3, padded.height, padded.width})};
    std::vector<std::string> names;
    for (int s : STRIDES)
        for (const char* prefix : {"cls_", "obj_", "bbox_", "kps_"})
            names.push_back(fmt::format("{}{}", prefix, s));
    std::vector<const char*> name_ptrs;
    for (const auto& n : names)
        name_ptrs.push_back(n.c_str());
    const std::vector<TensorOutput> out =
        models->detector.use([&](OnnxSession& s) { return s.run(inputs, name_ptrs); });

    std::vector<FaceCandidate> candidates;
    for (int i = 0; i < 3; ++i) {
        decode_stride(STRIDES[i], padded,
                      {out[4 * i].values, out[4 * i + 1].values, out[4 * i + 2].values, out[4 * i + 3].values},
                      candidates);
    }

    struct Kept {
        FaceCandidate candidate;
        FaceEmbedding embedding;
        RgbPixels crop;
    };
    std::vector<Kept> kept;
    for (const FaceCandidate& c : suppress_overlaps(std::move(candidates))) {
        if (!face_big_enough(c)) continue;
        const auto fit = fit_to_template(c.landmarks);
        if (!fit) continue;
        RgbPixels crop = align_face(picture, *fit);
        if (laplacian_variance(crop) < MIN_SHARPNESS) continue;
        std::vector<float> face = recogniser_input(crop);
        const std::vector<TensorInput> face_in{float_input("data", face, {1, 3, FACE_SIDE, FACE_SIDE})};
        const char* fc1[] = {"fc1"};
        const TensorOutput embedding =
            models->recogniser.use([&](OnnxSession& s) { return std::move(s.run(face_in, fc1).at(0)); });
        kept.push_back({c, face_embedding(embedding.values), std::move(crop)});
    }
    if (kept.empty()) return {};

    if (const int error = fs::make_directories(crops_dir.string(), 0700)) throw AppError::from_errno(error);
    std::vector<DetectedFace> faces;
    for (const Kept& k : kept) {
        DetectedFace face{
            util::new_uuid_v4(),   {},          k.candidate.x / scale, k.candidate.y / scale, k.candidate.w / scale,
            k.candidate.h / scale, k.embedding, k.candidate.score};
        const auto path = crops_dir / fmt::format("{}.jpg", face.id);
        save_crop(k.crop, path);
        face.crop_path = path.string();
        faces.push_back(std::move(face));
    }
    return faces;
}

} // namespace corvila::ai
