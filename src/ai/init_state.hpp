#pragma once
#include "state/ai_state.hpp"

#include <filesystem>

namespace corvila::ai {

// The start-up state: the runtime is ready when its library is found, the CLIP model
// when, besides, its file exists; no download runs.
AiState make_ai_state(const std::filesystem::path& models_dir, const std::filesystem::path& face_crops_dir);

} // namespace corvila::ai
