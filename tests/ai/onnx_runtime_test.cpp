/*
 * Exercises the ONNX Runtime binding against the real shared library, and its loader against files
 * that cannot serve. The contract test loads the library, opens sessions from a file and from
 * memory, runs them and provokes errors, both through the raw function slots and through the
 * wrapper. The loader tests fix the failure texts and the rule that a loader keeps its first
 * failure. For that reason each load attempt that should stand alone gets a fresh loader.
 */
#include "ai/embedded.hpp"
#include "ai/onnx_runtime.hpp"
#include "ai/ort_api.hpp"
#include "error/app_error.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace corvila;
using testing::ElementsAre;
using testing::HasSubstr;
namespace stdfs = std::filesystem;
namespace ort = corvila::ai::ort;

namespace {

const stdfs::path MODELS = CORVILA_AI_MODELS_DIR;

// The real library under the name the program looks for, in a folder of its own.
struct RealRuntime {
    // Declared before library, whose initialiser uses it.
    test::TempDir dir;
    stdfs::path library = dir / "libonnxruntime.so";
    RealRuntime() { stdfs::create_symlink(CORVILA_ONNXRUNTIME_SO, library); }
};

// Returns the loader's message, or "loaded" if nothing was thrown. The loader is new on each call,
// because one that has failed would repeat its old reason for the next path.
std::string load_failure(const stdfs::path& library) {
    ai::OnnxRuntimeLoader loader;
    try {
        loader.init(library);
    } catch (const AppError& e) {
        return e.message();
    }
    return "loaded";
}

} // namespace

// Every slot this program calls, on the runtime release it downloads. A wrong index or
// signature would be undefined behaviour, so this runs on the real library, never skips.
TEST(OnnxRuntimeContract, EverySlotOnTheRealLibrary) {
    // A missing library fails the test instead of skipping it, so a machine that was not set up
    // cannot pass unnoticed.
    ASSERT_TRUE(stdfs::exists(CORVILA_ONNXRUNTIME_SO)) << "run scripts/setup.sh: " << CORVILA_ONNXRUNTIME_SO;
    RealRuntime real;
    ai::OnnxRuntimeLoader loader;
    // rt is a reference obtained from the loader. The loader is declared before the sessions and
    // so is destroyed after them.
    const ai::OnnxRuntime& rt = loader.init(real.library);
    EXPECT_EQ(rt.version(), "1.20.0");

    // Names and counts, from a file.
    auto clip = ai::OnnxSession::from_file(rt, MODELS / "clip_standin.onnx");
    EXPECT_THAT(clip.input_names(), ElementsAre("input_ids", "pixel_values", "attention_mask"));
    EXPECT_THAT(clip.output_names(), ElementsAre("text_embeds", "image_embeds"));

    // A run with float and int64 inputs: the stand-in is linear in the channel means.
    std::vector<float> pixels(3 * 224 * 224, 0.5f), doubled(pixels.size(), 1.0f);
    std::int64_t ids[1] = {0}, mask[1] = {1};
    const char* wanted[] = {"image_embeds"};
    // Asks for one of the two outputs by name, so at(0) is image_embeds although the model lists
    // it second.
    auto run = [&](std::vector<float>& values) {
        std::vector<ai::TensorInput> in{ai::int64_input("input_ids", ids, {1, 1}),
                                        ai::float_input("pixel_values", values, {1, 3, 224, 224}),
                                        ai::int64_input("attention_mask", mask, {1, 1})};
        return clip.run(in, wanted).at(0);
    };
    auto half = run(pixels), one = run(doubled);
    EXPECT_THAT(half.shape, ElementsAre(1, 512));
    ASSERT_EQ(half.values.size(), 512u);
    for (std::size_t i = 0; i < 512; ++i)
        EXPECT_NEAR(one.values[i], 2 * half.values[i], 1e-4);

    // From bytes, with dynamic height and width; the detector's cells are averages of
    // channel 0 / 255, its boxes constant offsets.
    auto yunet = ai::OnnxSession::from_bytes(rt, ai::embedded::yunet_model());
    // A picture 64 high and 96 wide, stored plane by plane. The first 64 * 96 values are channel
    // 0, and 127.5 / 255 = 0.5 is the class score expected in each cell.
    std::vector<float> image(3 * 64 * 96, 0.0f);
    std::fill(image.begin(), image.begin() + 64 * 96, 127.5f);
    std::vector<ai::TensorInput> in{ai::float_input("input", image, {1, 3, 64, 96})};
    const char* outputs[] = {"cls_32", "bbox_32", "kps_8"};
    auto out = yunet.run(in, outputs);
    // At stride 32 there are 2 * 3 = 6 cells, and at stride 8 there are 8 * 12 = 96. Unequal sides
    // keep swapped height and width from going unnoticed elsewhere in the shape.
    EXPECT_THAT(out[0].shape, ElementsAre(1, 6, 1));
    EXPECT_THAT(out[0].values, testing::Each(testing::FloatNear(0.5f, 1e-6)));
    EXPECT_THAT(out[1].shape, ElementsAre(1, 6, 4));
    // The third box value is the logarithm of the width in cells, so log 2 means a box two cells
    // wide.
    EXPECT_NEAR(out[1].values[2], std::log(2.0f), 1e-6);
    EXPECT_THAT(out[2].shape, ElementsAre(1, 96, 10));

    // Errors: the runtime's code and message, through the status slots.
    const auto& api = rt.api();
    ort::OrtSessionOptions* options = nullptr;
    // These calls report success as a null status. Anything else is a status object that the
    // caller has to release.
    ASSERT_EQ(api.get<ort::CreateSessionOptions>()(&options), nullptr);
    ort::OrtSession* none = nullptr;
    ort::OrtStatus* status =
        api.get<ort::CreateSession>()(rt.env(), (real.dir / "missing.onnx").c_str(), options, &none);
    // Fatal, since the next calls read from the status.
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(api.get<ort::GetErrorCode>()(status), 3); // ORT_NO_SUCHFILE
    // The message text belongs to the status, so it has to be read before ReleaseStatus.
    EXPECT_THAT(api.get<ort::GetErrorMessage>()(status), HasSubstr("File doesn't exist"));
    api.get<ort::ReleaseStatus>()(status);
    api.get<ort::ReleaseSessionOptions>()(options);

    // The same missing file through the wrapper, which must turn the status into an AppError and
    // keep the runtime's text.
    try {
        (void)ai::OnnxSession::from_file(rt, real.dir / "missing.onnx");
        ADD_FAILURE() << "a missing model file opened";
    } catch (const AppError& e) {
        EXPECT_THAT(e.message(), HasSubstr("File doesn't exist"));
    }
    try {
        // The tensor is well formed and has the right shape, so the unknown name is what the
        // runtime objects to.
        std::vector<ai::TensorInput> wrong{ai::float_input("pixels", pixels, {1, 3, 224, 224})};
        (void)clip.run(wrong, wanted);
        ADD_FAILURE() << "an unknown input ran";
    } catch (const AppError& e) {
        EXPECT_THAT(e.message(), HasSubstr("Invalid input name: pixels"));
    }
}

// Goes through the loading steps in order: the file has to open as a library, export the entry
// point, and report a recent enough version. Each case stops at a different one, apart from the
// two that cannot be opened at all.
TEST(OnnxRuntimeLoader, UnusableLibrariesSayWhy) {
    test::TempDir tmp;
    std::ofstream(tmp / "x.so") << "not a library";
    // zlib is a genuine library that loads but lacks the entry point. Its folder depends on the
    // processor architecture.
    const stdfs::path libz = stdfs::exists("/usr/lib/x86_64-linux-gnu/libz.so.1")
                                 ? "/usr/lib/x86_64-linux-gnu/libz.so.1"
                                 : "/usr/lib/aarch64-linux-gnu/libz.so.1";
    struct Case {
        stdfs::path library;
        std::string reason;
    };
    for (const auto& c : {Case{tmp / "x.so", "cannot be loaded: "}, Case{tmp / "missing.so", "cannot be loaded: "},
                          Case{libz, "does not export OrtGetApiBase"},
                          Case{CORVILA_OLD_ORT_FAKE, "version 1.16.0 is not supported (needs 1.17+)"}}) {
        SCOPED_TRACE(c.library);
        // Only the start is compared, because the text after "cannot be loaded: " comes from the
        // system's dynamic loader.
        EXPECT_THAT(load_failure(c.library),
                    testing::StartsWith("failed to load ONNX Runtime from " + c.library.string() + ": " + c.reason));
    }
}

// The first outcome sticks to the loader. The second call names a library that works, yet it must
// throw again with the stored reason, while the message shows the path of the new call. Trying
// again after a failure therefore takes a new loader.
TEST(OnnxRuntimeLoader, AFailureIsKeptForLaterCallsWithAnyPath) {
    test::TempDir tmp;
    RealRuntime real;
    ai::OnnxRuntimeLoader loader;
    EXPECT_THROW(loader.init(tmp / "missing.so"), AppError);
    try {
        loader.init(real.library);
        ADD_FAILURE() << "a failed load was retried";
    } catch (const AppError& e) {
        EXPECT_THAT(e.message(), testing::StartsWith("failed to load ONNX Runtime from " + real.library.string() +
                                                     ": cannot be loaded: "));
    }
}
