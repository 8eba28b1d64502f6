#pragma once
// The volumes a user browses: local, real (not a kernel or container file system), not
// a sub-tree bound elsewhere, each device once, and writable. Built from the mount
// table; sizes from statvfs, names from the udev labels.
#include "platform/mounts/mountinfo.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::mounts {

// File systems served over a network; asking them for their sizes may hang as long as
// the server is gone.
bool is_network_fs(std::string_view fstype);
// Kernel, memory and image file systems, never a user's volume.
bool is_pseudo_fs(std::string_view fstype);
// Places of the system's own mounts: /proc, /sys, /dev, /run (but /run/media/), /boot,
// /snap and the container stores, themselves and everything below them.
bool is_system_place(std::string_view mount_point);
// What can be decided from the line alone, before any system call: local, not pseudo,
// not in a system place, backed by a device (or a file system that has none), and the
// whole file system rather than a sub-tree of it. "/" always passes but for being
// remote.
bool is_candidate(const MountInfo& mount);

struct VolumeStats {
    bool read_only = false;
    std::uint64_t total_bytes = 0;
    std::optional<std::uint64_t> available_important; // what the user may still write
    std::optional<std::uint64_t> available;
};

// The capacity for important usage when known and not 0, else the plain one, else 0.
std::uint64_t available_bytes(const VolumeStats& stats);

// statvfs of `mount_point`; none when it fails. Both available figures are f_bavail:
// Linux keeps no other count for an unprivileged user.
std::optional<VolumeStats> statvfs_stats(const std::string& mount_point);

using StatVolume = std::function<std::optional<VolumeStats>(const std::string& mount_point)>;

// "My\x20Disk" -> "My Disk": the \xHH escapes udev writes in /dev/disk/by-* names.
std::string decode_udev_name(std::string_view name);

struct Volume {
    std::string mount_point; // raw bytes
    std::string label;       // raw bytes; empty when the volume has none
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;

    friend bool operator==(const Volume&, const Volume&) = default;
};

// Where the enumeration reads; the defaults are the running system's.
struct MountTable {
    std::string mountinfo_path = "/proc/self/mountinfo";
    std::string by_label_dir = "/dev/disk/by-label";
    StatVolume stat = statvfs_stats;
};

// The browsable volumes in mount table order. Never fails: an unreadable table gives
// none, a volume whose sizes cannot be read is left out.
std::vector<Volume> list_volumes(const MountTable& table = {});

} // namespace corvila::mounts
