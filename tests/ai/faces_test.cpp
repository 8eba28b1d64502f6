/*
 * Checks the face pipeline from its arithmetic up to whole photos. The early tests feed hand-made
 * numbers to the single stages: detector sizing, cell decoding, overlap suppression, the size
 * limit, alignment to five template points, sharpness, and the input layouts of the two models.
 * The DetectFaces tests then run the stages together on pictures written to a fixture's folder,
 * and look at the returned faces and at the crops folder on disk. The expected values are worked
 * out by hand, so a changed threshold, stride or crop size shows up here as a wrong number.
 */
#include "ai/faces.hpp"
#include "ai/image.hpp"
#include "ai_fixture.hpp"
#include "error/app_error.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>

using namespace corvila;
using testing::ElementsAre;
namespace stdfs = std::filesystem;

namespace {

// Landmark positions in the 112 x 112 crop, in the order the landmarks are indexed. Their mean is
// (56.0262, 71.9008), which the identity fit further down uses as its centre.
constexpr ai::Point TEMPLATE[5] = {
    {38.2946, 51.6963}, {73.5318, 51.5014}, {56.0252, 71.7366}, {41.5493, 92.3655}, {70.7299, 92.2041}};

// The empty braces leave the landmarks zeroed, since the overlap and size tests look at the
// rectangle and the score alone.
ai::FaceCandidate box(float x, float y, float w, float h, float score = 0.9f) { return {x, y, w, h, {}, score}; }

ai::RgbPixels flat(int w, int h, std::uint8_t v) {
    // The cast comes first so that the whole product is computed in size_t rather than int. There
    // are three bytes per pixel.
    return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3, v)};
}

} // namespace

// The longer side is brought down to at most 1600 and never enlarged, then each side is padded up
// to a multiple of 32. For 4000 x 3000 the scale is 1600 / 4000 = 0.4, giving 1600 x 1200, and
// 1200 pads to 38 * 32 = 1216.
TEST(FaceGeometry, DetectorImageSizesAndCells) {
    struct Case {
        int w, h;
        float scale;
        ai::Size padded;
    };
    // 1600 x 900 sits exactly on the limit and keeps scale 1, while 1601 is the first width to
    // shrink. Its height of 10 still fills one whole 32-pixel row of cells.
    for (const auto& c :
         {Case{4000, 3000, 0.4f, {1600, 1216}}, Case{1000, 700, 1.0f, {1024, 704}}, Case{1600, 900, 1.0f, {1600, 928}},
          Case{1601, 10, 1600.0f / 1601, {1600, 32}}, Case{3000, 4000, 0.4f, {1216, 1600}}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const float scale = ai::detector_scale(c.w, c.h);
        EXPECT_FLOAT_EQ(scale, c.scale);
        const ai::Size detector{ai::scaled_side(c.w, scale), ai::scaled_side(c.h, scale)};
        EXPECT_EQ(ai::padded_size(detector), c.padded);
    }
    EXPECT_EQ((ai::Size{ai::scaled_side(4000, 0.4f), ai::scaled_side(3000, 0.4f)}), (ai::Size{1600, 1200}));

    // 1000 x 700 pads to 1024 x 704: 128 x 88, 64 x 44 and 32 x 22 cells. Outputs one
    // value short of a stride's cells skip that stride only.
    const ai::Size padded{1024, 704};
    // The cell count is (1024 / stride) * (704 / stride). Each cell owns one class score, one
    // objectness score, four box values and ten landmark values, which sets the vector sizes
    // below.
    for (auto [stride, cells] : {std::pair{8, 128 * 88}, std::pair{16, 64 * 44}, std::pair{32, 32 * 22}}) {
        SCOPED_TRACE(stride);
        std::vector<float> cls(cells, 1.0f), bbox(4 * cells, 0.0f), kps(10 * cells, 0.0f);
        std::vector<ai::FaceCandidate> found;
        // The same vector serves as class and objectness, so each cell scores sqrt(1 * 1) = 1 and
        // none is lost to the score threshold.
        ai::decode_stride(stride, padded, {cls, cls, bbox, kps}, found);
        EXPECT_EQ(found.size(), static_cast<std::size_t>(cells));
        found.clear();
        // Dropping a single landmark value must reject the whole stride, because decoding the last
        // cell would otherwise read past the span.
        ai::decode_stride(stride, padded, {cls, cls, bbox, std::span<const float>(kps).first(kps.size() - 1)}, found);
        EXPECT_TRUE(found.empty());
    }
}

TEST(FaceDecode, ScoresBoxesAndLandmarksOfACell) {
    // A 64 x 32 canvas at stride 32: two cells; the second scores sqrt(0.81 * 1.0).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float cls, obj;
        bool kept;
    };
    // The threshold is 0.6 and inclusive: sqrt(0.36) = 0.6 stays, sqrt(0.35) = 0.592 goes. An
    // objectness of 2 is clamped to 1 and a class score of -1 to 0. A NaN score is expected to
    // survive the threshold, so rewriting that comparison the other way round would change the
    // result.
    for (const auto& c : {Case{0.81f, 2.0f, true}, Case{0.35f, 1.0f, false}, Case{0.36f, 1.0f, true},
                          Case{-1.0f, 1.0f, false}, Case{nan, 1.0f, true}}) {
        SCOPED_TRACE(testing::Message() << c.cls << " " << c.obj);
        // The first cell has score 0 and is dropped, so a kept candidate must come from column 1.
        // That proves the column offset is applied.
        std::vector<float> cls{0.0f, c.cls}, obj{0.0f, c.obj};
        // Centre offsets are in cells and sizes are logarithms of cells: exp(log 2) * 32 = 64 wide
        // and exp(0) * 32 = 32 high. The corner follows as centre minus half the size, so x = 40 -
        // 32 = 8 and y = 16 - 16 = 0.
        std::vector<float> bbox{0, 0, 0, 0, 0.25f, 0.5f, std::log(2.0f), 0.0f};
        std::vector<float> kps(20, 0.0f);
        // Values 10 to 19 belong to the second cell. Landmark 4 takes k = 8 and 9, so it lands at
        // (1 + 0.8) * 32 = 57.6 and (0 + 0.9) * 32 = 28.8.
        for (int k = 0; k < 10; ++k)
            kps[10 + k] = 0.1f * k;
        std::vector<ai::FaceCandidate> found;
        ai::decode_stride(32, {64, 32}, {cls, obj, bbox, kps}, found);
        // A fatal assertion, because the code after it indexes found[0].
        ASSERT_EQ(found.size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        const auto& f = found[0];
        // cx = (1 + 0.25) * 32 = 40, w = 64; cy = 16, h = 32.
        EXPECT_FLOAT_EQ(f.x, 8.0f);
        EXPECT_FLOAT_EQ(f.y, 0.0f);
        EXPECT_FLOAT_EQ(f.w, 64.0f);
        EXPECT_FLOAT_EQ(f.h, 32.0f);
        EXPECT_NEAR(f.landmarks[4].x, (1 + 0.8) * 32, 1e-4);
        EXPECT_NEAR(f.landmarks[4].y, 0.9 * 32, 1e-4);
        // NaN compares unequal to itself, so the score of that case cannot be checked by equality.
        if (!std::isnan(c.cls)) {
            EXPECT_FLOAT_EQ(f.score, std::sqrt(std::clamp(c.cls, 0.0f, 1.0f) * std::clamp(c.obj, 0.0f, 1.0f)));
        }
    }
}

TEST(FaceSuppression, OverlapsAndOrder) {
    // Intersection over union: 20 * 10 = 200 shared, 300 + 300 - 200 = 400 covered, hence 0.5.
    EXPECT_FLOAT_EQ(ai::overlap(box(0, 0, 30, 10), box(10, 0, 30, 10)), 0.5f);
    EXPECT_FLOAT_EQ(ai::overlap(box(0, 0, 10, 10), box(0, 0, 10, 10)), 1.0f);
    EXPECT_FLOAT_EQ(ai::overlap(box(0, 0, 10, 10), box(20, 20, 10, 10)), 0.0f);
    EXPECT_FLOAT_EQ(ai::overlap(box(0, 0, 0, 0), box(0, 0, 0, 0)), 0.0f); // no area: never suppresses

    struct Case {
        const char* name;
        std::vector<ai::FaceCandidate> in;
        // The x of each surviving box, in the order returned, which is best score first. The x
        // values stand in for identities, so boxes within a case use different ones where the
        // choice matters.
        std::vector<float> kept_x;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An overlap of 0.2 keeps both boxes and 0.5 drops the weaker, so the limit lies between them.
    // In the equal-score case the boxes at 5 and 6 overlap by 9 / 11, and the earlier one wins,
    // which needs a sort that keeps ties in input order. The NaN box comes out ahead of 0.99 and
    // does not disturb the rest: 0 still suppresses 1.
    const std::vector<Case> cases{
        {"overlap 0.5: the better one", {box(0, 0, 30, 10, 0.7f), box(10, 0, 30, 10, 0.9f)}, {10}},
        {"overlap 0.2: both", {box(0, 0, 60, 10, 0.9f), box(40, 0, 60, 10, 0.8f)}, {0, 40}},
        {"equal scores keep their order",
         {box(5, 0, 10, 10, 0.8f), box(100, 0, 10, 10, 0.8f), box(6, 0, 10, 10, 0.8f)},
         {5, 100}},
        {"NaN sorts first", {box(0, 0, 10, 10, 0.99f), box(50, 0, 10, 10, nan), box(1, 0, 10, 10, 0.6f)}, {50, 0}},
        {"zero areas never suppress", {box(0, 0, 0, 0, 0.9f), box(0, 0, 0, 0, 0.8f)}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> xs;
        for (const auto& k : ai::suppress_overlaps(c.in))
            xs.push_back(k.x);
        EXPECT_EQ(xs, c.kept_x);
    }
    EXPECT_FLOAT_EQ(ai::overlap(box(0, 0, 60, 10), box(40, 0, 60, 10)), 0.2f);
    EXPECT_EQ(ai::suppress_overlaps({box(0, 0, 12, 10, 0.9f), box(2, 0, 12, 10, 0.8f)}).size(), 1u);  // 10/14
    EXPECT_EQ(ai::suppress_overlaps({box(0, 0, 40, 10, 0.9f), box(30, 0, 40, 10, 0.8f)}).size(), 2u); // 10/70
}

// Both sides must reach 50 and the limit itself passes. A long side does not make up for a short
// one, as 80 x 49.9 shows.
TEST(FaceSize, FiftyPixelsBothWays) {
    struct Case {
        float w, h;
        bool kept;
    };
    for (const auto& c : {Case{49, 80, false}, Case{50, 50, true}, Case{80, 49.9f, false}, Case{200, 200, true}}) {
        EXPECT_EQ(ai::face_big_enough(box(0, 0, c.w, c.h)), c.kept) << c.w << "x" << c.h;
    }
}

// Builds landmarks by turning, enlarging and moving the template, then expects the fit to undo all
// three. The points are an exact similarity transform of the template, so each one must come back
// almost exactly, not just close on average.
TEST(FaceAlignment, ATiltedFaceLandsOnTheTemplate) {
    for (double degrees : {0.0, 20.0, -35.0}) {
        SCOPED_TRACE(degrees);
        const double t = degrees * std::numbers::pi / 180, scale = 2.3;
        ai::Landmarks tilted;
        for (int k = 0; k < 5; ++k) {
            // Rotation is about (56, 72), near the template's centre, and that point moves to
            // (400, 300) in the photo.
            const double dx = TEMPLATE[k].x - 56, dy = TEMPLATE[k].y - 72;
            tilted[k] = {400 + scale * (std::cos(t) * dx - std::sin(t) * dy),
                         300 + scale * (std::sin(t) * dx + std::cos(t) * dy)};
        }
        auto fit = ai::fit_to_template(tilted);
        ASSERT_TRUE(fit);
        for (int k = 0; k < 5; ++k) {
            const auto p = ai::to_template(*fit, tilted[k]);
            EXPECT_NEAR(p.x, TEMPLATE[k].x, 1e-3);
            EXPECT_NEAR(p.y, TEMPLATE[k].y, 1e-3);
        }
    }
    // Five coincident points have no spread, so neither scale nor angle can be derived and the fit
    // comes back empty instead of dividing by zero.
    ai::Landmarks same;
    same.fill({10, 10});
    EXPECT_FALSE(ai::fit_to_template(same));
}

TEST(FaceAlignment, CropSamplesTheImageAndClampsAtItsEdges) {
    // A 2 x 2 image: the identity fit around the template centre samples outside it, and
    // the clamped positions blend the four pixels.
    ai::RgbPixels tiny{2, 2, {0, 0, 0, 100, 100, 100, 0, 0, 0, 100, 100, 100}};
    const ai::TemplateFit identity{1, 0, 56.0262, 71.9008};
    auto crop = ai::align_face(tiny, identity);
    EXPECT_EQ(crop.width, 112);
    EXPECT_EQ(crop.at(0, 0)[0], 0);       // clamped to (0, 0)
    EXPECT_EQ(crop.at(111, 111)[0], 100); // clamped to (0.999, 0.999): 99.9 rounds to 100
    // Blending equal pixels gives the same value whatever the scale, angle or position, so each
    // crop byte must be 77. A flat crop then has zero sharpness.
    auto uniform = ai::align_face(flat(300, 300, 77), {2, 0.5, 150, 150});
    EXPECT_THAT(uniform.bytes, testing::Each(77));
    EXPECT_EQ(ai::laplacian_variance(uniform), 0.0);
}

TEST(FaceSharpness, LaplacianVarianceOfTheGreyCrop) {
    // Grey of a single lit pixel of pure green: 7152 * 255 / 10000 = 182.
    auto dot = flat(3, 3, 0);
    // Row 1, column 1 of a 3-wide image, channel 1 (green): row * width + column, times three,
    // plus the channel.
    dot.bytes[(1 * 3 + 1) * 3 + 1] = 255;
    EXPECT_DOUBLE_EQ(ai::laplacian_variance(dot), 0.0); // one interior pixel: no spread
    // Column 1 is green in all three rows. The interior values -364 and 182 have mean -91 and lie
    // 273 to either side of it, so the variance is 273 * 273 = 74529.
    auto lines = flat(4, 3, 0);
    for (int y = 0; y < 3; ++y)
        lines.bytes[(y * 4 + 1) * 3 + 1] = 255;
    // Interior Laplacians: -4*182 + 0 + ... at (1,1) = -364 (up/down lit), at (2,1) = 182.
    EXPECT_DOUBLE_EQ(ai::laplacian_variance(lines), 74529.0);
    // A 2 x 2 image has no interior pixel, so the result must be 0 and not a division by a count
    // of zero.
    EXPECT_EQ(ai::laplacian_variance(flat(2, 2, 9)), 0.0);
}

// The detector's input is planar: 32 * 32 = 1024 blue values, then green, then red, which is why
// the indexes step by 1024. Both models get raw 0 to 255 values, without scaling.
TEST(FaceInputs, DetectorTakesBgrTheRecogniserRgb) {
    ai::RgbPixels px{1, 1, {10, 20, 30}};
    auto det = ai::detector_input(px, {32, 32});
    ASSERT_EQ(det.size(), 3u * 32 * 32);
    EXPECT_EQ(det[0], 30.0f);
    EXPECT_EQ(det[1024], 20.0f);
    EXPECT_EQ(det[2048], 10.0f);
    EXPECT_EQ(det[1], 0.0f); // padding
    auto rec = ai::recogniser_input(px);
    EXPECT_THAT(rec, ElementsAre(10.0f, 20.0f, 30.0f));

    // The embedding is the first 128 values brought to unit length. Here sqrt(9 + 16) = 5 gives 3
    // / 5 and 4 / 5. The 9 at index 150 lies past the end and would spoil both numbers if it
    // entered the length.
    std::vector<float> fc1(200, 0.0f);
    fc1[0] = 3, fc1[127] = 4, fc1[150] = 9;
    auto e = ai::face_embedding(fc1);
    EXPECT_FLOAT_EQ(e[0], 0.6f);
    EXPECT_FLOAT_EQ(e[127], 0.8f);
}

namespace {

// Blue (the detector stand-in's face signal) in one 32-pixel cell at (64, 64), striped
// green so the crop is sharp.
std::array<std::uint8_t, 3> striped_patch(int x, int y) {
    // The patch fills exactly one stride-32 cell, column 2 and row 2. Green flips every four rows,
    // which gives the crop the edges that the sharpness check needs.
    if (x < 64 || x >= 96 || y < 64 || y >= 96) return {0, 0, 0};
    return {0, static_cast<std::uint8_t>((y / 4) % 2 ? 255 : 0), 255};
}

} // namespace

// Runs the whole path on one picture: decode, detect, align, embed and save the crop. The box
// follows from the cell: 2.5 * 32 = 80 for the centre, less half of 64, gives 48.
TEST(DetectFaces, AStripedBluePatchIsOneFace) {
    test::AiFixture fx;
    auto state = fx.make_state(true, false);
    test::write_image(fx.dir / "patch.png", 256, 192, striped_patch);
    auto faces = ai::detect_faces(state, fx.dir / "patch.png", fx.crops);
    ASSERT_EQ(faces.size(), 1u);
    const auto& f = faces[0];
    // The stride-32 cell (2, 2): centre (80, 80), two cells wide.
    EXPECT_FLOAT_EQ(f.x, 48.0f);
    EXPECT_FLOAT_EQ(f.y, 48.0f);
    EXPECT_FLOAT_EQ(f.w, 64.0f);
    EXPECT_FLOAT_EQ(f.h, 64.0f);
    EXPECT_NEAR(f.confidence, 1.0f, 1e-5);
    double length = 0;
    for (float v : f.embedding)
        length += double(v) * v;
    EXPECT_NEAR(length, 1.0, 1e-5);
    // The returned id also names the crop file, so the two must stay in step.
    EXPECT_EQ(f.crop_path, (fx.crops / (f.id + ".jpg")).string());
    EXPECT_EQ(f.id.size(), 36u);
    // The folder holds pictures of faces and must be open to its owner alone. The mask leaves just
    // the read, write and execute bits for the comparison.
    EXPECT_EQ(stdfs::status(fx.crops).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
    auto crop = ai::decode_rgb8(f.crop_path);
    EXPECT_EQ(vips_image_get_width(crop.get()), 112);
    EXPECT_EQ(vips_image_get_height(crop.get()), 112);

    // The same picture scaled 2.5 times past 1600 pixels: detected at 0.4, reported in the
    // photo's pixels.
    test::write_image(fx.dir / "big.jpg", 4000, 3000, [](int x, int y) { return striped_patch(x * 2 / 5, y * 2 / 5); });
    // Boxes found on the 1600-pixel copy are divided by the scale: 48 / 0.4 = 120 and 64 / 0.4 =
    // 160. The tolerance of half a pixel allows for JPEG loss and resampling.
    auto big = ai::detect_faces(state, fx.dir / "big.jpg", fx.crops);
    ASSERT_EQ(big.size(), 1u);
    EXPECT_NEAR(big[0].x, 48.0f * 2.5f, 0.5);
    EXPECT_NEAR(big[0].w, 64.0f * 2.5f, 0.5);
}

// The crops folder is to be made only once there is a crop to store. One picture gets as far as
// the sharpness check and the other has no blue to detect, and neither may leave the folder
// behind.
TEST(DetectFaces, NoFaceLeavesNoFolder) {
    test::AiFixture fx;
    auto state = fx.make_state(true, false);
    // All blue: faces everywhere, but every crop is flat and so blurred.
    test::write_solid(fx.dir / "blue.png", 128, 128, {0, 0, 255});
    test::write_solid(fx.dir / "black.png", 100, 70, {0, 0, 0});
    for (const char* name : {"blue.png", "black.png"}) {
        EXPECT_TRUE(ai::detect_faces(state, fx.dir / name, fx.crops).empty()) << name;
        EXPECT_FALSE(stdfs::exists(fx.crops));
    }
}

// The exact texts matter here, since each failure is recognised by its message. Each call has one
// thing wrong, so the message can be tied to that cause.
TEST(DetectFaces, FailuresSayWhy) {
    test::AiFixture no_runtime;
    auto state = no_runtime.make_state(false, false);
    test::write_image(no_runtime.dir / "patch.png", 128, 128, striped_patch);
    EXPECT_EQ(test::failure_text([&] { ai::detect_faces(state, no_runtime.dir / "patch.png", no_runtime.crops); }),
              "face model not ready");

    test::AiFixture fx;
    auto ready = fx.make_state(true, false);
    EXPECT_EQ(test::failure_text([&] { ai::detect_faces(ready, fx.dir / "none.jpg", fx.crops); }),
              "No such file or directory (os error 2)");
    // The bytes are a valid PNG, so the refusal comes from the extension. It is matched without
    // regard to case and reported in lower case.
    stdfs::copy_file(no_runtime.dir / "patch.png", fx.dir / "photo.HEIC");
    EXPECT_EQ(test::failure_text([&] { ai::detect_faces(ready, fx.dir / "photo.HEIC", fx.crops); }),
              "unsupported image format: heic");
    // The crops folder cannot be made: a file is in its place.
    std::ofstream(fx.dir / "blocked").flush();
    // The patch contains a face, so detection reaches the point of creating the folder. A regular
    // file as the parent then gives the system's error 20.
    EXPECT_EQ(test::failure_text(
                  [&] { ai::detect_faces(ready, no_runtime.dir / "patch.png", fx.dir / "blocked" / "crops"); }),
              "Not a directory (os error 20)");
}
