// Peer network: nested under "/api/peer".
#include "routes/families.hpp"

namespace corvila::routes {

Family peer_routes(const std::shared_ptr<AppState>&) {
    return {"/api/peer", {
        {"GET", "/identity", Session::required, "get_peer_identity", not_implemented()},
        {"PUT", "/identity", Session::required, "update_peer_identity", not_implemented()},
        {"POST", "/owner", Session::required, "set_peer_owner", not_implemented()},
        {"GET", "/settings", Session::required, "get_discovery_settings", not_implemented()},
        {"PUT", "/settings", Session::required, "update_discovery_settings", not_implemented()},
        {"GET", "/devices", Session::required, "list_paired_devices", not_implemented()},
        {"POST", "/devices/:id/forget", Session::required, "forget_paired_device", not_implemented()},
        {"POST", "/pairing/:request_id/respond", Session::required, "respond_to_pairing_request", not_implemented()},
        {"GET", "/devices/:id/fs/roots", Session::required, "remote_fs_roots", not_implemented()},
        {"GET", "/devices/:id/fs/home", Session::required, "remote_fs_home", not_implemented()},
        {"GET", "/devices/:id/fs/list", Session::required, "remote_fs_list", not_implemented()},
        {"GET", "/devices/:id/fs/children", Session::required, "remote_fs_children", not_implemented()},
        {"GET", "/devices/:id/fs/content", Session::required, "remote_fs_content", not_implemented()},
        {"POST", "/devices/:id/copy-to-local", Session::required, "copy_from_device", not_implemented()},
        {"POST", "/devices/:id/copy-to-remote", Session::required, "copy_to_device", not_implemented()},
    }};
}

} // namespace corvila::routes
