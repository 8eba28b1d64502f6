#pragma once
#include "state/ai_state.hpp"

namespace corvila::ai {

// The built-in sources and table of this build, for this machine's architecture.
AiConfig default_ai_config();

// The start-up state: the runtime is ready when its library is found, the CLIP model
// when, besides, its file exists; no download runs.
AiState make_ai_state(const std::filesystem::path& models_dir, const std::filesystem::path& face_crops_dir,
                      AiConfig config = default_ai_config());

} // namespace corvila::ai
