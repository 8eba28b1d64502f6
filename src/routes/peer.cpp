// Peer network: nested under "/api/peer".
#include "http/readers/readers.hpp"
#include "http/readers/to_json.hpp"
#include "peer/identity.hpp"
#include "peer/pairing.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "state/app_state.hpp"
#include "util/json_text.hpp"

namespace corvila {

namespace routes {
struct UpdateIdentityRequest {
    std::string device_name;
};

struct UpdateDiscoverySettingsRequest {
    bool enabled = false;
};

struct RespondToPairingRequest {
    bool approve = false;
};
} // namespace routes

template <> struct http::Describe<peer::PeerIdentity> {
    static constexpr std::string_view name = "PeerIdentityView";
    static constexpr auto fields = std::make_tuple(field("device_id", &peer::PeerIdentity::device_id),
                                                   field("device_name", &peer::PeerIdentity::device_name));
};

template <> struct http::Describe<routes::UpdateIdentityRequest> {
    static constexpr std::string_view name = "UpdateIdentityRequest";
    static constexpr auto fields = std::make_tuple(field("device_name", &routes::UpdateIdentityRequest::device_name));
};

template <> struct http::Describe<routes::UpdateDiscoverySettingsRequest> {
    static constexpr std::string_view name = "UpdateDiscoverySettingsRequest";
    static constexpr auto fields = std::make_tuple(field("enabled", &routes::UpdateDiscoverySettingsRequest::enabled));
};

template <> struct http::Describe<routes::RespondToPairingRequest> {
    static constexpr std::string_view name = "RespondToPairingRequest";
    static constexpr auto fields = std::make_tuple(field("approve", &routes::RespondToPairingRequest::approve));
};

namespace routes {

namespace {

// Answers are built outside the coroutines: g++ 12 mishandles braced JSON lists there.
http::Response identity_answer(const peer::PeerIdentity& identity) { return json_answer(http::to_json(identity)); }

http::Response switch_answer(bool enabled) { return json_answer({{"enabled", enabled}}); }

http::Response responded_answer(bool responded) {
    if (responded) return json_answer({{"responded", true}});
    return json_answer({{"responded", false}, {"reason", "request is no longer pending (it may have timed out)"}});
}

http::Response owner_answer(const std::string& username) { return json_answer({{"username", username}}); }

ProtectedHandler get_peer_identity(std::shared_ptr<AppState> state) {
    return [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return identity_answer(co_await peer::ensure_identity(*state->pool));
    };
}

ProtectedHandler update_peer_identity(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto body = co_await http::read_json<UpdateIdentityRequest>(request);
        co_return identity_answer(co_await peer::rename_identity(*state, body.device_name));
    };
}

ProtectedHandler get_discovery_settings(std::shared_ptr<AppState> state) {
    return [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return switch_answer(co_await peer::discovery_enabled(*state));
    };
}

ProtectedHandler update_discovery_settings(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto body = co_await http::read_json<UpdateDiscoverySettingsRequest>(request);
        co_return switch_answer(co_await peer::set_discovery_enabled(*state, body.enabled));
    };
}

ProtectedHandler respond_to_pairing_request(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto request_id = http::read_path_param(request, "request_id");
        const auto body = co_await http::read_json<RespondToPairingRequest>(request);
        co_return responded_answer(peer::respond_to_pairing_request(*state, request_id, body.approve));
    };
}

ProtectedHandler set_peer_owner(std::shared_ptr<AppState> state) {
    return [state](http::Request&, const auth::Claims& claims) -> awaitable<http::Response> {
        co_return owner_answer(co_await peer::set_peer_owner(*state, claims.sub));
    };
}

} // namespace

Family peer_routes(const std::shared_ptr<AppState>& state) {
    return {
        "/api/peer",
        {
            {"GET", "/identity", "get_peer_identity", get_peer_identity(state)},
            {"PUT", "/identity", "update_peer_identity", update_peer_identity(state)},
            {"POST", "/owner", "set_peer_owner", set_peer_owner(state)},
            {"GET", "/settings", "get_discovery_settings", get_discovery_settings(state)},
            {"PUT", "/settings", "update_discovery_settings", update_discovery_settings(state)},
            {"GET", "/devices", "list_paired_devices", planned_protected()},
            {"POST", "/devices/:id/forget", "forget_paired_device", planned_protected()},
            {"POST", "/pairing/:request_id/respond", "respond_to_pairing_request", respond_to_pairing_request(state)},
            {"GET", "/devices/:id/fs/roots", "remote_fs_roots", planned_protected()},
            {"GET", "/devices/:id/fs/home", "remote_fs_home", planned_protected()},
            {"GET", "/devices/:id/fs/list", "remote_fs_list", planned_protected()},
            {"GET", "/devices/:id/fs/children", "remote_fs_children", planned_protected()},
            {"GET", "/devices/:id/fs/content", "remote_fs_content", planned_protected()},
            {"POST", "/devices/:id/copy-to-local", "copy_from_device", planned_protected()},
            {"POST", "/devices/:id/copy-to-remote", "copy_to_device", planned_protected()},
        }};
}

} // namespace routes
} // namespace corvila
