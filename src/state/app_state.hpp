#pragma once
#include "db/pool.hpp"
#include "runtime/guarded.hpp"
#include "state/ai_state.hpp"
#include "state/peer_state.hpp"
#include "state/window_events.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace corvila {

namespace transfer {
struct Transfer; // a copy or move job
}
namespace auth {
struct GoogleSignInAttempt; // a Google desktop sign-in waiting for its browser return
}
namespace mtp {
class PhoneClient; // the phones and cameras on USB
}

// The one state every handler and background task shares. Built once by the back-end
// start-up and never replaced; the immutable fields need a restart to change.
struct AppState {
    // Every field has its default, so a caller names only what it sets.
    struct Init {
        std::string jwt_secret{};
        ai::AiState ai{};
        std::filesystem::path heic_cache_dir{};
        std::optional<std::string> cloud_base_url{};
        std::shared_ptr<db::Pool> pool{};
        std::map<std::string, std::string> cloud_tokens{};
        // Nothing encrypted with an ephemeral secret is kept past the process.
        bool signing_secret_ephemeral = false;
        peer::PeerOptions peer_options{};
        // Null: no application handle, so no window events.
        std::shared_ptr<WindowEvents> window_events{};
        std::shared_ptr<mtp::PhoneClient> phone = nullptr;
    };
    explicit AppState(Init init)
        : jwt_secret(std::move(init.jwt_secret)), signing_secret_ephemeral(init.signing_secret_ephemeral),
          ai(std::move(init.ai)), heic_cache_dir(std::move(init.heic_cache_dir)),
          cloud_base_url(std::move(init.cloud_base_url)), pool(std::move(init.pool)),
          peer(std::move(init.peer_options)), window_events(std::move(init.window_events)),
          cloud_tokens(std::move(init.cloud_tokens)), phone(std::move(init.phone)) {}

    const std::string jwt_secret;
    const bool signing_secret_ephemeral;
    ai::AiState ai;
    const std::filesystem::path heic_cache_dir;
    const std::optional<std::string> cloud_base_url;
    const std::shared_ptr<db::Pool> pool;
    peer::PeerState peer;
    const std::shared_ptr<WindowEvents> window_events;
    Guarded<std::map<std::string, std::shared_ptr<transfer::Transfer>>> transfers;
    // local user id -> cloud token
    Guarded<std::map<std::string, std::string>> cloud_tokens;
    // e-mail -> the password given at registration
    Guarded<std::map<std::string, std::string>> pending_registrations;
    // nonce -> attempt
    Guarded<std::map<std::string, std::shared_ptr<auth::GoogleSignInAttempt>>> google_sign_ins;
    const std::shared_ptr<mtp::PhoneClient> phone;
};

} // namespace corvila
