#pragma once
// Copying files and folders between this desktop and a paired device, one item after
// another; folders recursively, tags with them when asked.
#include "runtime/asio.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace corvila {
struct AppState;
}

namespace corvila::peer {

struct PeerCopyItem {
    std::string path; // on the source side
    std::string name; // the copy's name at the destination
    bool is_dir = false;
};

// Copies the device's `items` into the local folder `local_destination` (made when
// missing) under free names. The first error ends the copy; what was copied stays.
// Gives the number of items.
awaitable<std::size_t> copy_from_device(AppState& state, std::string device_id, std::vector<PeerCopyItem> items,
                                        std::string local_destination, bool copy_tags);

// Copies local `items` into the device's folder `remote_destination`.
awaitable<std::size_t> copy_to_device(AppState& state, std::string device_id, std::vector<PeerCopyItem> items,
                                      std::string remote_destination, bool copy_tags);

} // namespace corvila::peer
