#pragma once
// The starting points of browsing: the mounted volumes and the home folder.
#include "fs/records.hpp"
#include "platform/mounts/mounts.hpp"
#include "runtime/asio.hpp"

#include <vector>

namespace corvila::fs {

// A volume as the routes answer it: its label as text, or its mount path when the
// label is blank.
DiskRoot disk_root(const mounts::Volume& volume);

// The browsable volumes, in mount table order. Never fails.
std::vector<DiskRoot> enumerate_disks(const mounts::MountTable& table = {});

// HOME as it is; Internal "HOME environment variable is not set" when it is unset or
// not UTF-8.
HomeDir home_dir();

// The body of GET /api/fs/roots: enumerate_disks on the blocking pool.
awaitable<std::vector<DiskRoot>> list_roots();

} // namespace corvila::fs
