// Peer network: nested under "/api/peer".
#include "routes/families.hpp"

namespace corvila::routes {

Family peer_routes(const std::shared_ptr<AppState>&) {
    return {"/api/peer", {
        {"GET", "/identity", "get_peer_identity", planned_protected()},
        {"PUT", "/identity", "update_peer_identity", planned_protected()},
        {"POST", "/owner", "set_peer_owner", planned_protected()},
        {"GET", "/settings", "get_discovery_settings", planned_protected()},
        {"PUT", "/settings", "update_discovery_settings", planned_protected()},
        {"GET", "/devices", "list_paired_devices", planned_protected()},
        {"POST", "/devices/:id/forget", "forget_paired_device", planned_protected()},
        {"POST", "/pairing/:request_id/respond", "respond_to_pairing_request", planned_protected()},
        {"GET", "/devices/:id/fs/roots", "remote_fs_roots", planned_protected()},
        {"GET", "/devices/:id/fs/home", "remote_fs_home", planned_protected()},
        {"GET", "/devices/:id/fs/list", "remote_fs_list", planned_protected()},
        {"GET", "/devices/:id/fs/children", "remote_fs_children", planned_protected()},
        {"GET", "/devices/:id/fs/content", "remote_fs_content", planned_protected()},
        {"POST", "/devices/:id/copy-to-local", "copy_from_device", planned_protected()},
        {"POST", "/devices/:id/copy-to-remote", "copy_to_device", planned_protected()},
    }};
}

} // namespace corvila::routes
