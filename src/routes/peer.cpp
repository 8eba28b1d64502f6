// Peer network: nested under "/api/peer".
#include "fs/browse/browse.hpp"
#include "http/json_stream.hpp"
#include "http/readers/path_query.hpp"
#include "http/readers/readers.hpp"
#include "http/readers/to_json.hpp"
#include "peer/copy.hpp"
#include "peer/devices.hpp"
#include "peer/identity.hpp"
#include "peer/pairing.hpp"
#include "peer/remote_fs.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "state/app_state.hpp"
#include "util/json_text.hpp"

namespace corvila {

namespace routes {
// Connects the "/api/peer" addresses to the peer network code. peer_routes builds the table once,
// and each factory it calls returns a coroutine that holds its own shared_ptr to the application
// state. A handler reads the path parameter first, then the query or JSON body, awaits the
// matching peer:: call, and passes the result to a plain answer function. The request structs here
// are filled by read_json through their Describe specializations, which is why those stand between
// the structs and the handlers.
struct UpdateIdentityRequest {
    std::string device_name;
};

struct UpdateDiscoverySettingsRequest {
    bool enabled = false;
};

struct RespondToPairingRequest {
    bool approve = false;
};

// The items lie on the device and local_destination is on this machine; the device itself is named
// by the path, not by the body.
struct CopyToLocalRequest {
    std::vector<peer::PeerCopyItem> items;
    std::string local_destination;
    bool copy_tags = false;
};

// Mirror of CopyToLocalRequest: the items are local and the destination is a path on the device.
struct CopyToRemoteRequest {
    std::vector<peer::PeerCopyItem> items;
    std::string remote_destination;
    bool copy_tags = false;
};
} // namespace routes

// This list decides what an identity answer shows: device_id and device_name. Adding a field here
// publishes it to clients. Like every specialization below, it must be declared before the first
// use that instantiates it, so it has to stay above the handlers.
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

// The list_paired_devices handler hands its records straight to json_answer, so this list sets the
// keys a client sees for a device.
template <> struct http::Describe<peer::PairedDeviceView> {
    using V = peer::PairedDeviceView;
    static constexpr std::string_view name = "PairedDeviceView";
    static constexpr auto fields = std::make_tuple(
        field("device_id", &V::device_id), field("device_name", &V::device_name), field("last_ip", &V::last_ip),
        field("last_port", &V::last_port), field("paired_at", &V::paired_at), field("last_seen_at", &V::last_seen_at),
        field("online", &V::online), field("remote_username", &V::remote_username));
};

// Both copy requests hold a vector of these items, so the reader needs this description to fill
// their "items" arrays.
template <> struct http::Describe<peer::PeerCopyItem> {
    static constexpr std::string_view name = "PeerCopyItem";
    static constexpr auto fields =
        std::make_tuple(field("path", &peer::PeerCopyItem::path), field("name", &peer::PeerCopyItem::name),
                        field("is_dir", &peer::PeerCopyItem::is_dir));
};

// copy_tags is the one field marked or_default(): a body that leaves it out keeps the initializer,
// false, and copies without tags.
template <> struct http::Describe<routes::CopyToLocalRequest> {
    using R = routes::CopyToLocalRequest;
    static constexpr std::string_view name = "CopyToLocalRequest";
    static constexpr auto fields =
        std::make_tuple(field("items", &R::items), field("local_destination", &R::local_destination),
                        field("copy_tags", &R::copy_tags).or_default());
};

template <> struct http::Describe<routes::CopyToRemoteRequest> {
    using R = routes::CopyToRemoteRequest;
    static constexpr std::string_view name = "CopyToRemoteRequest";
    static constexpr auto fields =
        std::make_tuple(field("items", &R::items), field("remote_destination", &R::remote_destination),
                        field("copy_tags", &R::copy_tags).or_default());
};

namespace routes {

namespace {

// Answers are built outside the coroutines: g++ 12 mishandles braced JSON lists there.
http::Response identity_answer(const peer::PeerIdentity& identity) { return json_answer(http::to_json(identity)); }

// Serves both the read and the update of the setting, so the two answers keep one shape, such as
// {"enabled": true}.
http::Response switch_answer(bool enabled) { return json_answer({{"enabled", enabled}}); }

// Both outcomes go through the same json_answer call, so a client must look at the "responded"
// flag and not at the status. Only the false case carries a "reason".
http::Response responded_answer(bool responded) {
    if (responded) return json_answer({{"responded", true}});
    return json_answer({{"responded", false}, {"reason", "request is no longer pending (it may have timed out)"}});
}

http::Response owner_answer(const std::string& username) { return json_answer({{"username", username}}); }

// ensure_identity needs just the pool, while the other peer calls in these handlers take the whole
// state. The captured pointer lives in the closure and not in the coroutine frame, so the stored
// handler must outlive a call in progress; this holds for all the handlers here.
ProtectedHandler get_peer_identity(std::shared_ptr<AppState> state) {
    return [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return identity_answer(co_await peer::ensure_identity(*state->pool));
    };
}

ProtectedHandler update_peer_identity(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto body = co_await http::read_json<UpdateIdentityRequest>(request);
        // The answer is built from the identity that rename_identity returns, not from the name in
        // the body.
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
        // Reports the value that set_discovery_enabled gives back, so the client sees the
        // resulting setting instead of an echo of its request.
        co_return switch_answer(co_await peer::set_discovery_enabled(*state, body.enabled));
    };
}

// The peer:: qualifier on the inner call matters: the factory has the same name, and an
// unqualified call would find the factory. The same goes for the other factories that share a name
// with their peer function.
ProtectedHandler respond_to_pairing_request(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto request_id = http::read_path_param(request, "request_id");
        const auto body = co_await http::read_json<RespondToPairingRequest>(request);
        // This call is not awaited: it runs to its end on the thread of the coroutine and returns
        // a plain bool, so it must stay short.
        co_return responded_answer(peer::respond_to_pairing_request(*state, request_id, body.approve));
    };
}

ProtectedHandler set_peer_owner(std::shared_ptr<AppState> state) {
    return [state](http::Request&, const auth::Claims& claims) -> awaitable<http::Response> {
        // The owner is taken from the claims of the signed-in caller, with no body read, so
        // callers can name only themselves.
        co_return owner_answer(co_await peer::set_peer_owner(*state, claims.sub));
    };
}

http::Response forgotten_answer(bool forgotten) { return json_answer({{"forgotten", forgotten}}); }

http::Response copied_answer(std::size_t copied) {
    // The cast gives the count one fixed 64-bit unsigned type, whatever std::size_t is on the
    // platform.
    return json_answer({{"copied", static_cast<std::uint64_t>(copied)}});
}

// Records of the device, written by the local writers in the device's order.
template <typename Record> http::Response records_answer(const std::vector<Record>& records) {
    // Writes the JSON text directly, without building a document in memory first. The overload of
    // fs::write_json is picked by the Record type, and an empty vector gives "[]".
    http::JsonWriter out;
    out.begin_array();
    for (const auto& record : records)
        fs::write_json(out, record);
    out.end_array();
    return http::Response::json(200, out.take());
}

// Only the device's content type passes; the bytes must not run as this origin's page
// (the address carries a live sign-in token).
http::Response content_answer(std::shared_ptr<peer::RemoteContent> content) {
    http::Response response;
    response.status = 200;
    // A device that reports no content type leaves the header out; with nosniff set below, the
    // browser is told not to guess one.
    if (content->content_type()) response.set_header("Content-Type", *content->content_type());
    response.set_header("X-Content-Type-Options", "nosniff");
    // The bare "sandbox" policy puts a page opened from this address into an origin of its own and
    // turns its scripts off.
    response.set_header("Content-Security-Policy", "sandbox");
    // The body is pulled chunk by chunk while it is sent, after this function has returned. The
    // lambda therefore holds the shared_ptr, which keeps the remote content alive until the
    // response lets go of its source.
    response.body = http::ChunkSource([content]() { return content->next(); });
    return response;
}

ProtectedHandler list_paired_devices(std::shared_ptr<AppState> state) {
    return [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(co_await peer::list_paired_devices(*state));
    };
}

ProtectedHandler forget_paired_device(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto id = http::read_path_param(request, "id");
        // The id is not used again, so it is moved into the call; it is a non-const local because
        // a const one would be copied silently.
        co_return forgotten_answer(co_await peer::forget_paired_device(*state, std::move(id)));
    };
}

ProtectedHandler remote_fs_roots(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto id = http::read_path_param(request, "id");
        co_return records_answer(co_await peer::remote_roots(*state, std::move(id)));
    };
}

ProtectedHandler remote_fs_home(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto id = http::read_path_param(request, "id");
        // The result is one value and not a list, so it goes through json_text instead of
        // records_answer.
        co_return http::Response::json(200, http::json_text(co_await peer::remote_home(*state, std::move(id))));
    };
}

ProtectedHandler remote_fs_list(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto id = http::read_path_param(request, "id");
        auto query = http::read_query<http::PathQuery>(request);
        // The folder path travels in the query and only the device id in the route, since a path
        // with slashes would not fit one route segment.
        co_return records_answer(co_await peer::remote_list(*state, std::move(id), std::move(query.path)));
    };
}

ProtectedHandler remote_fs_children(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto id = http::read_path_param(request, "id");
        auto query = http::read_query<fs::ChildrenQuery>(request);
        // The flag is copied into an optional before query.path is moved out. The move empties
        // only the path, so the other members of query stay usable.
        const std::optional<bool> dirs_only = query.dirs_only;
        co_return records_answer(
            co_await peer::remote_children(*state, std::move(id), std::move(query.path), dirs_only));
    };
}

ProtectedHandler remote_fs_content(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto id = http::read_path_param(request, "id");
        auto query = http::read_query<http::PathQuery>(request);
        // The remote content is opened before the answer exists, so a failure to open surfaces
        // before the 200 status is set.
        co_return content_answer(co_await peer::open_remote_content(*state, std::move(id), std::move(query.path)));
    };
}

ProtectedHandler copy_from_device(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto id = http::read_path_param(request, "id");
        auto body = co_await http::read_json<CopyToLocalRequest>(request);
        // The answer waits for the copy to return its count, so the request stays open until then;
        // a count of 3 gives {"copied": 3}. Items and destination are moved because the body is
        // not read again.
        co_return copied_answer(co_await peer::copy_from_device(*state, std::move(id), std::move(body.items),
                                                                std::move(body.local_destination), body.copy_tags));
    };
}

ProtectedHandler copy_to_device(std::shared_ptr<AppState> state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto id = http::read_path_param(request, "id");
        auto body = co_await http::read_json<CopyToRemoteRequest>(request);
        // Here the id names the receiving device, the opposite direction to copy_from_device.
        co_return copied_answer(co_await peer::copy_to_device(*state, std::move(id), std::move(body.items),
                                                              std::move(body.remote_destination), body.copy_tags));
    };
}

} // namespace

// Each row holds the method, the path below the prefix, the handler's name and the handler. A ":"
// segment must be spelled like the name passed to read_path_param, so ":request_id" and
// "request_id" change together. For GET "/api/peer/devices/abc/fs/list" the handler reads "abc" as
// the id.
Family peer_routes(const std::shared_ptr<AppState>& state) {
    return {
        "/api/peer",
        {
            {"GET", "/identity", "get_peer_identity", get_peer_identity(state)},
            {"PUT", "/identity", "update_peer_identity", update_peer_identity(state)},
            {"POST", "/owner", "set_peer_owner", set_peer_owner(state)},
            {"GET", "/settings", "get_discovery_settings", get_discovery_settings(state)},
            {"PUT", "/settings", "update_discovery_settings", update_discovery_settings(state)},
            {"GET", "/devices", "list_paired_devices", list_paired_devices(state)},
            {"POST", "/devices/:id/forget", "forget_paired_device", forget_paired_device(state)},
            {"POST", "/pairing/:request_id/respond", "respond_to_pairing_request", respond_to_pairing_request(state)},
            {"GET", "/devices/:id/fs/roots", "remote_fs_roots", remote_fs_roots(state)},
            {"GET", "/devices/:id/fs/home", "remote_fs_home", remote_fs_home(state)},
            {"GET", "/devices/:id/fs/list", "remote_fs_list", remote_fs_list(state)},
            {"GET", "/devices/:id/fs/children", "remote_fs_children", remote_fs_children(state)},
            {"GET", "/devices/:id/fs/content", "remote_fs_content", remote_fs_content(state)},
            {"POST", "/devices/:id/copy-to-local", "copy_from_device", copy_from_device(state)},
            {"POST", "/devices/:id/copy-to-remote", "copy_to_device", copy_to_device(state)},
        }};
}

} // namespace routes
} // namespace corvila
