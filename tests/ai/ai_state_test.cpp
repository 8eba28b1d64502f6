/*
 * Builds the AI state over a temporary models folder, once for each mix of runtime library and
 * model file, and checks the statuses it starts with. The files hold a single letter, so the
 * statuses rest on the files being there and not on loading them.
 */
#include "ai/init_state.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace corvila;
using Kind = ai::ModelStatus::Kind;
namespace fs = std::filesystem;

TEST(AiState, StartUpStatusesFollowTheLibraryAndTheModelFile) {
    // The default settings also look outside the models folder, so an installed runtime would turn
    // the cases without a library to ready.
    for (auto system_copy : {"/usr/local/lib/libonnxruntime.so", "/usr/lib/libonnxruntime.so"})
        if (fs::exists(system_copy)) GTEST_SKIP() << "a system-wide ONNX Runtime is installed";

    struct Case {
        bool library, model;
        Kind runtime, clip;
    };
    // In the third case a model file without a library still counts as not downloaded, since the
    // model can't run alone.
    for (const auto& c :
         {Case{false, false, Kind::not_downloaded, Kind::not_downloaded},
          Case{true, false, Kind::ready, Kind::not_downloaded},
          Case{false, true, Kind::not_downloaded, Kind::not_downloaded}, Case{true, true, Kind::ready, Kind::ready}}) {
        test::TempDir tmp;
        const auto models = tmp / "ai_models";
        fs::create_directories(models);
        if (c.library) std::ofstream(models / "libonnxruntime.so") << "x";
        if (c.model) std::ofstream(models / "clip_vit_b32.onnx") << "x";

        auto state = ai::make_ai_state(models, tmp / "face_crops");
        SCOPED_TRACE(testing::Message() << "library " << c.library << " model " << c.model);
        EXPECT_EQ(state.shared->runtime_download.status.kind, c.runtime);
        EXPECT_EQ(state.shared->clip_download.status.kind, c.clip);
        EXPECT_EQ(state.shared->clip_model_path, models / "clip_vit_b32.onnx");
        // The state and its shared part must hold the same wake-up object, or a finished download
        // would signal one that the worker doesn't wait on.
        EXPECT_EQ(state.worker_wakeup, state.shared->worker_wakeup);
        EXPECT_FALSE(state.shared->clip_download.downloading);
        EXPECT_EQ(state.shared->clip_download.downloaded, 0u);
    }
}
