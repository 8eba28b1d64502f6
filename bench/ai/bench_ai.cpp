// CLIP tagging throughput over a folder of JPEG photos, and face detection of one large
// photo by stage. Usage: bench_ai PHOTOS_DIR FACE_PHOTO
#include "ai/clip.hpp"
#include "ai/embedded.hpp"
#include "ai/faces.hpp"
#include "ai/image.hpp"
#include "ai/init_state.hpp"
#include "ai/onnx_runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace corvila;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Measures two AI paths, each first as whole calls and then step by step. The .jpg photos of a
// folder go through CLIP tagging, and the same list is then decoded, normalised and run again with
// a clock around each stage. The face photo is treated alike over several rounds, with its stages
// fed to a detector and a recogniser session opened just for that. An untimed call comes before
// each whole-call timing, which keeps one-off work out of the figures. Both halves share a scratch
// folder holding the runtime link, the CLIP model and the face crops, deleted at the end.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fmt::print(stderr, "usage: bench_ai PHOTOS_DIR FACE_PHOTO\n");
        return 2;
    }
    // The process id in the name keeps concurrent runs apart; create_symlink below throws if its
    // path already exists.
    const stdfs::path work = stdfs::temp_directory_path() / fmt::format("corvila-bench-ai-{}", ::getpid());
    const stdfs::path models = work / "ai_models";
    stdfs::create_directories(models);
    stdfs::create_symlink(CORVILA_ONNXRUNTIME_SO, models / "libonnxruntime.so");
    stdfs::copy_file(stdfs::path(CORVILA_AI_MODELS_DIR) / "clip_standin.onnx", models / "clip_vit_b32.onnx");
    auto config = ai::default_ai_config();
    config.system_runtimes.clear();
    const auto state = ai::make_ai_state(models, work / "face_crops", config);

    std::vector<stdfs::path> photos;
    // The walk does not enter subfolders and the comparison is exact, so .jpeg and .JPG files are
    // left out.
    for (const auto& e : stdfs::directory_iterator(argv[1]))
        if (e.path().extension() == ".jpg") photos.push_back(e.path());
    // Directory order is unspecified; sorting gives every run the same order and the same warm-up
    // photo. With no photo, at(0) throws.
    std::sort(photos.begin(), photos.end());
    (void)ai::tag_image(state, photos.at(0)); // loads the runtime and the session
    const auto clip_start = Clock::now();
    for (const auto& p : photos)
        (void)ai::tag_image(state, p);
    const double clip_ms = ms_since(clip_start);
    // For example, 200 photos in 4000 ms give 200 * 1000 / 4000 = 50 photos/s.
    fmt::print("clip: {} photos in {:.0f} ms: {:.1f} photos/s\n", photos.size(), clip_ms,
               photos.size() * 1000.0 / clip_ms);

    // The same steps one by one, to see where the time goes.
    const auto& runtime = ai::init_onnx_runtime(models / "libonnxruntime.so");
    auto clip = ai::OnnxSession::from_file(runtime, models / "clip_vit_b32.onnx");
    // Milliseconds summed over all photos, in the order decode to crop, normalise, run; they are
    // divided by the photo count only when printed.
    double stage_ms[3] = {};
    for (const auto& p : photos) {
        auto start = Clock::now();
        auto decoded = ai::decode_rgb8_reduced(p, 2 * ai::CLIP_SIDE);
        // The target size follows from the dimensions of the reduced decode, not those of the file
        // on disk.
        const ai::Size size = ai::clip_resized_size(decoded.width, decoded.height);
        auto scaled = ai::resize_exact(std::move(decoded.image), size.width, size.height);
        const int left = ai::clip_square_offset(size.width), top = ai::clip_square_offset(size.height);
        const int side = ai::CLIP_SIDE;
        // Pixels are computed when they are read: decode and resize both happen here.
        const ai::RgbPixels square = ai::rgb_pixels(scaled.get(), left, top, side, side);
        stage_ms[0] += ms_since(start);
        start = Clock::now();
        std::vector<float> pixels = ai::clip_pixel_values(square);
        stage_ms[1] += ms_since(start);
        start = Clock::now();
        // The text inputs are one sequence of one token, id 0 with mask 1. Only image_embeds is
        // requested below, so it is result 0.
        std::int64_t ids[1] = {0}, mask[1] = {1};
        const std::vector<ai::TensorInput> inputs{ai::int64_input("input_ids", ids, {1, 1}),
                                                  ai::float_input("pixel_values", pixels, {1, 3, side, side}),
                                                  ai::int64_input("attention_mask", mask, {1, 1})};
        const char* outputs[] = {"image_embeds"};
        (void)ai::clip_embedding(clip.run(inputs, outputs).at(0).values);
        stage_ms[2] += ms_since(start);
    }
    const double n = static_cast<double>(photos.size());
    fmt::print("clip by stage, ms per photo: decode+resize+crop {:.2f}, normalise {:.3f}, run {:.2f}\n",
               stage_ms[0] / n, stage_ms[1] / n, stage_ms[2] / n);

    // Faces: the whole call, then its stages on the same photo.
    const stdfs::path face_photo = argv[2];
    (void)ai::detect_faces(state, face_photo, work / "face_crops");
    constexpr int RUNS = 5;
    auto start = Clock::now();
    // Overwritten in each round, so the count printed is that of the last call and not a sum over
    // the rounds.
    std::size_t found = 0;
    for (int i = 0; i < RUNS; ++i)
        found = ai::detect_faces(state, face_photo, work / "face_crops").size();
    const double total = ms_since(start) / RUNS;

    // Both sessions are opened ahead of the loop, so no stage includes loading a model.
    auto detector = ai::OnnxSession::from_bytes(runtime, ai::embedded::yunet_model());
    auto recogniser = ai::OnnxSession::from_bytes(runtime, ai::embedded::sface_model());
    double decode_ms = 0, detect_ms = 0, align_ms = 0, recognise_ms = 0;
    for (int i = 0; i < RUNS; ++i) {
        start = Clock::now();
        auto image = ai::decode_rgb8(face_photo);
        const int w = vips_image_get_width(image.get()), h = vips_image_get_height(image.get());
        const float scale = ai::detector_scale(w, h);
        // w and h were read before the image is moved from, and a scale of exactly 1 skips the
        // resize altogether.
        if (scale != 1.0f)
            image = ai::resize_exact(std::move(image), ai::scaled_side(w, scale), ai::scaled_side(h, scale));
        const ai::RgbPixels picture = ai::rgb_pixels(image.get());
        decode_ms += ms_since(start);

        start = Clock::now();
        const ai::Size padded = ai::padded_size({picture.width, picture.height});
        auto input = ai::detector_input(picture, padded);
        // Size holds width first, but the tensor shape is batch, channels, height, width.
        const std::vector<ai::TensorInput> in{ai::float_input("input", input, {1, 3, padded.height, padded.width})};
        std::vector<std::string> names;
        // Gives cls_8, obj_8, bbox_8, kps_8, then the same four for 16 and 32. The decoding loop
        // indexes the results by this order.
        for (int s : {8, 16, 32})
            for (const char* prefix : {"cls_", "obj_", "bbox_", "kps_"})
                names.push_back(fmt::format("{}{}", prefix, s));
        // Pointers are taken only once names is complete: a push_back that reallocates would leave
        // earlier c_str() results dangling.
        std::vector<const char*> ptrs;
        for (const auto& n : names)
            ptrs.push_back(n.c_str());
        auto out = detector.run(in, ptrs);
        std::vector<ai::FaceCandidate> candidates;
        for (int k = 0; k < 3; ++k) {
            // k = 1 gives stride 8 << 1 = 16 and results 4 to 7, the four outputs whose names end
            // in 16.
            ai::decode_stride(8 << k, padded,
                              {out[4 * k].values, out[4 * k + 1].values, out[4 * k + 2].values, out[4 * k + 3].values},
                              candidates);
        }
        // Runs once over the candidates of all three strides together, so a face found at two
        // strides can be reduced to one.
        auto kept = ai::suppress_overlaps(std::move(candidates));
        detect_ms += ms_since(start);

        // A face dropped for its size or for want of a fit adds nothing to the times; one below
        // the sharpness limit counts for alignment but not for recognition.
        for (const auto& c : kept) {
            if (!ai::face_big_enough(c)) continue;
            start = Clock::now();
            auto fit = ai::fit_to_template(c.landmarks);
            if (!fit) continue;
            auto crop = ai::align_face(picture, *fit);
            const bool sharp = ai::laplacian_variance(crop) >= 40;
            align_ms += ms_since(start);
            if (!sharp) continue;
            start = Clock::now();
            auto face = ai::recogniser_input(crop);
            const std::vector<ai::TensorInput> face_in{ai::float_input("data", face, {1, 3, 112, 112})};
            const char* fc1[] = {"fc1"};
            (void)ai::face_embedding(recogniser.run(face_in, fc1).at(0).values);
            recognise_ms += ms_since(start);
        }
    }
    // Stage times are per photo, not per face: two faces taking 3 ms each in every round show as 6
    // ms of recognition.
    fmt::print("faces: {} face(s), {:.1f} ms per photo; decode+resize {:.1f} ms, detection {:.1f} ms, "
               "alignment {:.2f} ms, recognition {:.2f} ms\n",
               found, total, decode_ms / RUNS, detect_ms / RUNS, align_ms / RUNS, recognise_ms / RUNS);
    // remove_all deletes the symlink itself and leaves the runtime library it points to.
    stdfs::remove_all(work);
    return 0;
}
