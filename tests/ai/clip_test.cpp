#include "ai/clip.hpp"
#include "ai/download_state.hpp"
#include "ai/image.hpp"
#include "ai/onnx_runtime.hpp"
#include "ai_fixture.hpp"
#include "clip_probe.hpp"
#include "error/app_error.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

using namespace corvila;
using testing::ElementsAre;
using testing::HasSubstr;
namespace stdfs = std::filesystem;

namespace {

// Sets the given positions and leaves the rest at zero. Values go in as they are, without scaling,
// so {{0, 0.3f}} has length 0.3 and scores 0.3 against an image that is 1 at position 0.
ai::ClipEmbedding unit(std::initializer_list<std::pair<std::size_t, float>> entries) {
    ai::ClipEmbedding e{};
    for (auto [i, v] : entries)
        e[i] = v;
    return e;
}

// Lays the rows end to end as raw floats, the form in which the configuration carries its table. A
// row is 512 floats of 4 bytes, so row i starts at byte 2048 x i.
std::string table_bytes(const std::vector<ai::ClipEmbedding>& rows) {
    std::string bytes(rows.size() * sizeof(ai::ClipEmbedding), '\0');
    for (std::size_t i = 0; i < rows.size(); ++i)
        std::memcpy(bytes.data() + i * sizeof(ai::ClipEmbedding), rows[i].data(), sizeof(ai::ClipEmbedding));
    return bytes;
}

// A handwritten 2 x 1 BMP, 24 bits, bottom-up rows padded to 4 bytes.
void write_bmp(const stdfs::path& path) {
    // BMP stores its numbers lowest byte first whatever the machine, so 62 in four bytes becomes
    // 3e 00 00 00.
    auto le = [](std::string& s, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    std::string b = "BM";
    // The file size is 62, the 54 bytes of the two headers plus 8 of pixels, and the pixels start
    // at byte 54.
    le(b, 62, 4), le(b, 0, 4), le(b, 54, 4);
    le(b, 40, 4), le(b, 2, 4), le(b, 1, 4), le(b, 1, 2), le(b, 24, 2), le(b, 0, 4), le(b, 8, 4);
    le(b, 2835, 4), le(b, 2835, 4), le(b, 0, 4), le(b, 0, 4);
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end.
    b += std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8); // red, green (BGR), padding
    std::ofstream(path, std::ios::binary) << b;
}

} // namespace

TEST(ClipGeometry, ShorterSideBecomes224AndTheSquareIsCentred) {
    struct Case {
        int w, h;
        ai::Size resized;
        int left, top;
    };
    // For 4000 x 3000 the width is 4000 x 224 / 3000 = 298.67, rounded to 299, while the offset
    // (299 - 224) / 2 = 37.5 is cut to 37. The 1 x 1000 strip grows to 224000 rows, and its square
    // starts at (224000 - 224) / 2 = 111888.
    for (const auto& c :
         {Case{448, 224, {448, 224}, 112, 0}, Case{1, 1000, {224, 224000}, 0, 111888}, Case{2, 3, {224, 336}, 0, 56},
          Case{100, 100, {224, 224}, 0, 0}, Case{4000, 3000, {299, 224}, 37, 0}, Case{3, 2, {336, 224}, 56, 0}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(ai::clip_resized_size(c.w, c.h), c.resized);
        EXPECT_EQ(ai::clip_square_offset(c.resized.width), c.left);
        EXPECT_EQ(ai::clip_square_offset(c.resized.height), c.top);
    }
}

TEST(ClipScores, BestEightAtOrAboveTheThresholdTiesInVocabularyOrder) {
    const auto image = unit({{0, 1.0f}});
    // Row i scores its first value against the image.
    const std::vector<float> scores{0.3f, 0.9f,  0.19999f, 0.2f, 0.5f,  0.5f, std::numeric_limits<float>::quiet_NaN(),
                                    0.7f, 0.25f, 0.6f,     0.4f, 0.35f, -0.9f};
    std::vector<std::string> terms;
    std::vector<ai::ClipEmbedding> rows;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        terms.push_back("t" + std::to_string(i));
        rows.push_back(unit({{0, scores[i]}}));
    }
    // Ten of the thirteen scores are 0.2 or more, so the limit of eight drops the two lowest, t8
    // (0.25) and t3 (0.2). The NaN of t6 must be left out as well; let into a sort, it would break
    // the ordering. t4 and t5 tie at 0.5 and keep the order of the vocabulary.
    auto best = ai::best_terms(image, terms, rows);
    std::vector<std::string> names;
    for (const auto& t : best)
        names.push_back(t.term);
    EXPECT_THAT(names, ElementsAre("t1", "t7", "t9", "t4", "t5", "t10", "t11", "t0"));

    // Nothing reaches 0.2: no tags at all.
    EXPECT_TRUE(
        ai::best_terms(image, std::vector<std::string>{"a", "b"}, std::vector{unit({{0, 0.1f}}), unit({{1, 1.0f}})})
            .empty());
}

TEST(ClipScores, EmbeddingIsTheFirst512ValuesAtUnitLength) {
    std::vector<float> wide(1024, 0.0f), narrow(256, 0.0f), zero(512, 0.0f);
    // The length of (3, 4) is 5, giving 0.6 and 0.8. Were the 100 at position 600 counted, both
    // would shrink to almost nothing.
    wide[0] = 3, wide[1] = 4, wide[600] = 100; // past 512: ignored
    // A model with fewer than 512 outputs has the rest filled with zeros, and -2 divided by its
    // length 2 gives -1.
    narrow[255] = -2;
    auto w = ai::clip_embedding(wide), n = ai::clip_embedding(narrow), z = ai::clip_embedding(zero);
    EXPECT_FLOAT_EQ(w[0], 0.6f);
    EXPECT_FLOAT_EQ(w[1], 0.8f);
    EXPECT_FLOAT_EQ(n[255], -1.0f);
    EXPECT_FLOAT_EQ(n[256], 0.0f);
    // A vector of zeros has no direction. It must stay zero, as dividing by its length would fill
    // it with NaN.
    EXPECT_THAT(z, testing::Each(0.0f));
}

TEST(ClipTable, VocabularyLinesAndTableRows) {
    // Lines are trimmed at both ends and blank ones dropped, while the space inside "farm animal"
    // stays.
    EXPECT_THAT(ai::clip_terms("beach\n  farm animal \n\n\t\nsky"), ElementsAre("beach", "farm animal", "sky"));
    const auto built_in = ai::default_ai_config();
    const auto terms = ai::clip_terms(built_in.clip_vocabulary);
    // Term i is paired with row i by position alone, so the vocabulary and the table must change
    // together: adding, removing or moving a line calls for the same change in the rows.
    ASSERT_EQ(terms.size(), 129u);
    EXPECT_EQ(terms.front(), "beach");
    EXPECT_EQ(terms[25], "farm animal");
    EXPECT_EQ(terms.back(), "animal close-up");
    EXPECT_EQ(built_in.clip_vocabulary.size(), 1183u);
    const auto rows = ai::clip_rows(built_in.clip_term_embeddings);
    ASSERT_EQ(rows.size(), 129u);
    for (const auto& row : rows) {
        // Rows of unit length make the product with an image embedding a cosine, which is what the
        // 0.2 threshold is measured on.
        double sum = 0;
        for (float v : row)
            sum += double(v) * v;
        EXPECT_NEAR(sum, 1.0, 1e-5);
    }
}

TEST(ClipPixels, ChannelMajorWithClipNormalisation) {
    // The input holds the three colours of a pixel side by side, the output one whole plane for
    // each colour. Byte 3 x i + c therefore ends up at c x 50176 + i, where 50176 is 224 x 224.
    ai::RgbPixels square{ai::CLIP_SIDE, ai::CLIP_SIDE, std::vector<std::uint8_t>(ai::CLIP_SIDE * ai::CLIP_SIDE * 3)};
    square.bytes[0] = 255, square.bytes[1] = 0, square.bytes[2] = 128; // pixel (0, 0)
    square.bytes[3 * 1 + 0] = 10;                                      // pixel (1, 0)
    auto v = ai::clip_pixel_values(square);
    constexpr std::size_t plane = 224 * 224;
    // A byte is first divided by 255, then shifted and scaled by the mean and deviation of its own
    // channel. Mixing up the channels would give values that look plausible and tags that are
    // wrong.
    EXPECT_FLOAT_EQ(v[0], (1.0f - 0.48145467f) / 0.26862955f);
    EXPECT_FLOAT_EQ(v[plane], (0.0f - 0.4578275f) / 0.2613026f);
    EXPECT_FLOAT_EQ(v[2 * plane], (128 / 255.0f - 0.40821072f) / 0.2757771f);
    EXPECT_FLOAT_EQ(v[1], (10 / 255.0f - 0.48145467f) / 0.26862955f);
}

TEST(ClipDecode, LoaderFollowsTheExtension) {
    test::TempDir tmp;
    test::write_solid(tmp / "a.png", 4, 3, {10, 20, 30});
    test::write_solid(tmp / "a.jpg", 4, 3, {10, 20, 30});
    test::write_solid(tmp / "a.gif", 4, 3, {10, 20, 30});
    test::write_solid(tmp / "a.webp", 4, 3, {10, 20, 30});
    write_bmp(tmp / "a.bmp");
    // The extension is matched without regard to case.
    stdfs::copy_file(tmp / "a.png", tmp / "A.PNG");
    for (const char* name : {"a.png", "a.jpg", "a.gif", "a.webp", "A.PNG"}) {
        SCOPED_TRACE(name);
        auto image = ai::decode_rgb8(tmp / name);
        EXPECT_EQ(vips_image_get_width(image.get()), 4);
        EXPECT_EQ(vips_image_get_bands(image.get()), 3);
        EXPECT_EQ(vips_image_get_format(image.get()), VIPS_FORMAT_UCHAR);
    }
    // The file stores blue first, so getting 255, 0, 0 for the red pixel shows that the channels
    // were swapped and the row padding dropped.
    auto bmp = ai::rgb_pixels(ai::decode_rgb8(tmp / "a.bmp").get());
    EXPECT_THAT(bmp.bytes, ElementsAre(255, 0, 0, 0, 255, 0));

    // These copies hold a good PNG under other names. They fail all the same, because the loader
    // is chosen by the extension and not by the content.
    stdfs::copy_file(tmp / "a.png", tmp / "png.jpg");
    stdfs::copy_file(tmp / "a.png", tmp / "a.heic");
    stdfs::copy_file(tmp / "a.png", tmp / "a.HEIF");
    stdfs::copy_file(tmp / "a.png", tmp / "a.tiff");
    stdfs::copy_file(tmp / "a.png", tmp / "png.bmp");
    std::ofstream(tmp / "empty.png").flush();
    EXPECT_EQ(test::failure_text([&] { ai::decode_rgb8(tmp / "missing.png"); }),
              "No such file or directory (os error 2)");
    EXPECT_EQ(test::failure_text([&] { ai::decode_rgb8(tmp / "a.heic"); }), "unsupported image format: heic");
    // The message gives the extension in lower case, whatever the file name has.
    EXPECT_EQ(test::failure_text([&] { ai::decode_rgb8(tmp / "a.HEIF"); }), "unsupported image format: heif");
    EXPECT_EQ(test::failure_text([&] { ai::decode_rgb8(tmp / "a.tiff"); }), "unsupported image format: tiff");
    EXPECT_THAT(test::failure_text([&] { ai::decode_rgb8(tmp / "png.jpg"); }), HasSubstr("Not a JPEG file"));
    EXPECT_EQ(test::failure_text([&] { ai::decode_rgb8(tmp / "png.bmp"); }), "not a BMP file");
    EXPECT_EQ(test::failure_text([&] { ai::decode_rgb8(tmp / "empty.png"); }), "image file is empty");
}

TEST(ClipDecode, ResizeIsExact) {
    test::TempDir tmp;
    test::write_solid(tmp / "tall.png", 1, 1000, {1, 2, 3});
    // An extreme strip where a rounding slip would show: one pixel of width becomes 224, and the
    // height must be exactly 224000 for the square's offset to land in the middle.
    auto image = ai::resize_exact(ai::decode_rgb8(tmp / "tall.png"), 224, 224000);
    EXPECT_EQ(vips_image_get_width(image.get()), 224);
    auto square = ai::rgb_pixels(image.get(), 0, 111888, 224, 224);
    EXPECT_EQ(square.bytes.size(), 224u * 224 * 3);
    EXPECT_EQ(square.at(100, 100)[2], 3);
}

// JPEGs come at 1/2, 1/4 or 1/8 scale while the shorter side keeps 448 pixels; the file's
// own size is reported either way.
TEST(ClipDecode, ReducedJpegKeepsTheShorterSide) {
    // The largest reduction that keeps the shorter side at the minimum wins. For 1600 x 1200 and
    // 448, half gives 600 and a quarter only 300, so half is used. 1792 / 4 and 896 / 2 are
    // exactly 448 and allowed, but 894 / 2 is 447, so that file is decoded in full. A minimum of 0
    // turns reduction off, and the PNG is not reduced.
    struct Case {
        const char* name;
        int width, height, min_short_side, decoded_width, decoded_height;
    } cases[] = {
        {"a.jpg", 1600, 1200, 448, 800, 600},  {"b.jpg", 1792, 1800, 448, 448, 450},
        {"c.jpg", 896, 2000, 448, 448, 1000},  {"d.jpg", 894, 2000, 448, 894, 2000},
        {"e.jpg", 1600, 1200, 0, 1600, 1200},  {"f.png", 1600, 1200, 448, 1600, 1200},
        {"g.jpeg", 4000, 600, 150, 1000, 150},
    };
    test::TempDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_solid(tmp / c.name, c.width, c.height, {90, 160, 30});
        auto decoded = ai::decode_rgb8_reduced(tmp / c.name, c.min_short_side);
        // The reported size is the file's own, so callers can work out the final geometry without
        // knowing which scale was used.
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(vips_image_get_width(decoded.image.get()), c.decoded_width);
        EXPECT_EQ(vips_image_get_height(decoded.image.get()), c.decoded_height);
        EXPECT_EQ(vips_image_get_bands(decoded.image.get()), 3);
        auto pixels = ai::rgb_pixels(decoded.image.get(), 0, 0, 1, 1);
        // JPEG is lossy, so even a solid colour may come back a level or two off.
        EXPECT_NEAR(pixels.bytes[1], 160, 2);
    }
}

namespace {

// Gradients and a fine ripple: detail that a reduced decode could lose.
std::array<std::uint8_t, 3> rippled(int x, int y) {
    // The ripple stays within 100 either way, so 128 + ripple lies between 28 and 228 and fits a
    // byte.
    const double ripple = 100.0 * std::sin(x / 7.0) * std::cos(y / 11.0);
    return {static_cast<std::uint8_t>(x * 255 / 1599), static_cast<std::uint8_t>(y * 255 / 1199),
            static_cast<std::uint8_t>(128 + ripple)};
}

// The 224 square of the image as tag_image builds it, from a full or a reduced decode.
ai::RgbPixels clip_square(const stdfs::path& picture, int min_short_side) {
    // A minimum of 0 asks for the full decode. The target size comes from the file's own size, not
    // the decoded one, so both squares of a 1600 x 1200 picture are cut from 299 x 224 and can be
    // compared byte by byte.
    auto decoded = ai::decode_rgb8_reduced(picture, min_short_side);
    const ai::Size size = ai::clip_resized_size(decoded.width, decoded.height);
    auto scaled = ai::resize_exact(std::move(decoded.image), size.width, size.height);
    return ai::rgb_pixels(scaled.get(), ai::clip_square_offset(size.width), ai::clip_square_offset(size.height),
                          ai::CLIP_SIDE, ai::CLIP_SIDE);
}

} // namespace

// tag_image decodes a large JPEG at reduced scale: the square it feeds the model stays
// within a level or two of the full decode's, and so do the tags.
TEST(TagImage, ReducedDecodeStaysCloseToTheFullOne) {
    test::AiFixture fx;
    const auto picture = fx.dir / "ripple.jpg";
    test::write_image(picture, 1600, 1200, rippled);
    // The minimum of 448 halves this picture to 800 x 600 before it is scaled down further.
    const ai::RgbPixels full = clip_square(picture, 0), reduced = clip_square(picture, 2 * ai::CLIP_SIDE);
    ASSERT_EQ(full.bytes.size(), reduced.bytes.size());
    double total = 0;
    int worst = 0;
    for (std::size_t i = 0; i < full.bytes.size(); ++i) {
        const int d = std::abs(int{full.bytes[i]} - int{reduced.bytes[i]});
        total += d;
        worst = std::max(worst, d);
    }
    // Two limits are needed: the mean catches a small shift over the whole square, the worst value
    // a single spot that the mean would hide.
    EXPECT_LT(total / static_cast<double>(full.bytes.size()), 1.0);
    EXPECT_LE(worst, 8);

    // Called for the library and model files it puts into fx.models, which the probe on the next
    // line loads.
    auto probe = fx.make_state(true, true);
    const auto e = test::clip_embedding_of(fx.models / "libonnxruntime.so", fx.models / "clip_vit_b32.onnx", full);
    ai::ClipEmbedding opposite;
    // The opposite row scores -1 against the picture, far below the threshold, so exactly one tag
    // may come back.
    for (std::size_t i = 0; i < 512; ++i)
        opposite[i] = -e[i];
    auto config = ai::default_ai_config();
    config.clip_vocabulary = "full decode\nopposite\n";
    const std::string table = table_bytes({e, opposite});
    config.clip_term_embeddings = table;
    test::AiFixture fx2;
    auto tags = ai::tag_image(fx2.make_state(true, true, config), picture);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].term, "full decode");
    EXPECT_NEAR(tags[0].score, 1.0f, 1e-3);
}

// The whole path on the stand-in model: a uniform colour gives the model's own embedding
// for that colour, and the table is built around it.
TEST(TagImage, ScoresTheImageEmbeddingAgainstTheTable) {
    test::AiFixture fx;
    auto probe_state = fx.make_state(true, true);
    const auto picture = fx.dir / "teal.png";
    test::write_solid(picture, 300, 200, {0, 128, 128});

    // The expected embedding, from the same session code on the same pixels.
    const auto e =
        test::clip_embedding_of(fx.models / "libonnxruntime.so", fx.models / "clip_vit_b32.onnx", {0, 128, 128});

    ai::ClipEmbedding opposite, half;
    // Halving a row halves its score. That gives a second tag at 0.5 and shows that table rows are
    // used as they are, without being brought to unit length.
    for (std::size_t i = 0; i < 512; ++i)
        opposite[i] = -e[i], half[i] = 0.5f * e[i];
    const std::string table = table_bytes({opposite, e, half});
    auto config = ai::default_ai_config();
    config.clip_vocabulary = "opposite\nsame\nhalf\n";
    config.clip_term_embeddings = table;
    test::AiFixture fx2;
    auto state = fx2.make_state(true, true, config);
    auto tags = ai::tag_image(state, picture);
    ASSERT_EQ(tags.size(), 2u);
    // The table lists the rows as opposite, same, half, so this order comes from the scores.
    EXPECT_EQ(tags[0].term, "same");
    EXPECT_NEAR(tags[0].score, 1.0f, 1e-4);
    EXPECT_EQ(tags[1].term, "half");
    EXPECT_NEAR(tags[1].score, 0.5f, 1e-4);

    // The built-in placeholder table: whatever comes is within the rules.
    auto built_in = ai::tag_image(probe_state, picture);
    EXPECT_LE(built_in.size(), 8u);
    for (const auto& t : built_in)
        EXPECT_GE(t.score, 0.2f);
}

TEST(TagImage, ModelsOfOtherWidthsRun) {
    // An output of 256 values is filled up with zeros and one of 1024 is cut to 512, so either can
    // be scored against rows of 512.
    for (const char* model : {"clip_standin_256.onnx", "clip_standin_1024.onnx"}) {
        SCOPED_TRACE(model);
        test::AiFixture fx;
        auto state = fx.make_state(true, true, ai::default_ai_config(), model);
        test::write_solid(fx.dir / "a.jpg", 50, 80, {200, 10, 10});
        EXPECT_LE(ai::tag_image(state, fx.dir / "a.jpg").size(), 8u);
    }
}

TEST(TagImage, FailuresSayWhy) {
    test::AiFixture ready;
    auto state = ready.make_state(true, true);
    test::write_solid(ready.dir / "a.png", 8, 8, {1, 2, 3});
    stdfs::copy_file(ready.dir / "a.png", ready.dir / "a.heic");
    EXPECT_EQ(test::failure_text([&] { ai::tag_image(state, ready.dir / "missing.png"); }),
              "No such file or directory (os error 2)");
    EXPECT_EQ(test::failure_text([&] { ai::tag_image(state, ready.dir / "a.heic"); }),
              "unsupported image format: heic");

    test::AiFixture no_model;
    // The state has the library but no model, so the call stops at the recorded status before
    // trying to load anything.
    auto not_ready = no_model.make_state(true, false);
    EXPECT_EQ(test::failure_text([&] { ai::tag_image(not_ready, ready.dir / "a.png"); }), "model not ready");

    // Ready by its record, but the library went away: the slot stays empty, and a later
    // call tries again.
    test::AiFixture gone;
    // The status is set to ready here, while both files exist. Removing them afterwards leaves the
    // record as it is, so the call gets past the status check and fails on loading.
    auto lost = gone.make_state(true, true);
    stdfs::remove(gone.models / "libonnxruntime.so");
    EXPECT_EQ(test::failure_text([&] { ai::tag_image(lost, ready.dir / "a.png"); }), "ONNX Runtime dylib not found");
    // Now the library is back and the model is missing, so the failure must come from the next
    // stage. Had the first failure been remembered, the old message would appear again.
    stdfs::remove(gone.models / "clip_vit_b32.onnx");
    stdfs::create_symlink(CORVILA_ONNXRUNTIME_SO, gone.models / "libonnxruntime.so");
    EXPECT_THAT(test::failure_text([&] { ai::tag_image(lost, ready.dir / "a.png"); }), HasSubstr("File doesn't exist"));
    stdfs::copy_file(test::STANDIN_MODELS / "clip_standin.onnx", gone.models / "clip_vit_b32.onnx");
    // With both files in place the same state works, so a failed load leaves nothing behind that
    // needs a restart.
    EXPECT_LE(ai::tag_image(lost, ready.dir / "a.png").size(), 8u);

    auto config = ai::default_ai_config();
    config.clip_vocabulary = "a\nb\nc\n";
    // Two rows of 512 four-byte floats against three terms. Pairing by position would leave the
    // third term without a row, so the call refuses the table.
    const std::string two_rows(2 * 2048, '\0');
    config.clip_term_embeddings = two_rows;
    test::AiFixture mismatch;
    auto bad_table = mismatch.make_state(true, true, config);
    EXPECT_EQ(test::failure_text([&] { ai::tag_image(bad_table, ready.dir / "a.png"); }),
              "clip vocabulary/embeddings mismatch: 3 terms vs 2 embedding rows");
}
