#pragma once
#include "runtime/asio.hpp"
#include "state/ai_state.hpp"
#include "state/peer_state.hpp"
#include "state/window_events.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvila {

namespace mtp {
class PhoneClient;
}

struct BackendConfig {
    std::filesystem::path db_path;
    std::filesystem::path static_dir;
    std::filesystem::path ai_models_dir;
    std::filesystem::path face_crops_dir;
    std::filesystem::path heic_cache_dir;
    // Where the AI components come from; none: the built-in sources.
    std::optional<ai::AiConfig> ai_config = std::nullopt;
    std::optional<std::string> cloud_base_url;
    std::filesystem::path config_dir; // holds the signing secret
    std::uint16_t port = 0;           // the product passes 4001; 0 picks a free port
    // Called once the listener is bound, with its port.
    std::function<void(std::uint16_t)> on_listening;
    std::shared_ptr<mtp::PhoneClient> phone = nullptr; // none: the devices on USB, through libmtp
    peer::PeerOptions peer;
    // The web UI's events; null: none (no application handle).
    std::shared_ptr<WindowEvents> window_events;
};

// Brings up everything behind the local API, then serves it for the rest of the
// process. A fatal step throws TaskFailure("{message}", error), ending this task only.
awaitable<void> init_backend(BackendConfig config);

} // namespace corvila
