/*
 * Lists the writable local volumes with their names and sizes. `list_volumes` reads the mount
 * table, drops unsuitable lines by their text alone, and only then asks for the statistics of the
 * rest. Names come from a folder of udev label links, matched to a mount by resolved device path
 * or by device number. The type and place tables decide what counts as a volume, so a change to
 * them changes the list.
 */
#include "platform/mounts/mounts.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

namespace corvila::mounts {

namespace {

// Compared by equality, not by prefix, so each variant needs its own entry.
constexpr std::array<std::string_view, 16> kNetworkFs = {
    "nfs",       "nfs4",   "cifs", "smb3",       "smbfs",       "ncpfs",     "afs",   "ceph",
    "glusterfs", "lustre", "9p",   "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "davfs", "fuse.davfs2"};

// A type listed here still counts when mounted on "/", because `is_candidate` accepts the root
// before it looks at this table.
constexpr std::array<std::string_view, 25> kPseudoFs = {
    "proc",    "sysfs",      "devtmpfs", "devpts",   "tmpfs",     "ramfs",     "cgroup",  "cgroup2", "securityfs",
    "debugfs", "tracefs",    "configfs", "fusectl",  "mqueue",    "hugetlbfs", "pstore",  "bpf",     "binfmt_misc",
    "autofs",  "rpc_pipefs", "nsfs",     "efivarfs", "selinuxfs", "overlay",   "squashfs"};

// File systems that are real volumes without a /dev/ source.
constexpr std::array<std::string_view, 5> kDevicelessFs = {"zfs", "btrfs", "fuseblk", "fuse.ntfs-3g", "exfat"};

constexpr std::array<std::string_view, 8> kSystemPlaces = {
    "/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var/lib/docker", "/var/lib/containers"};

template <std::size_t N> bool contains(const std::array<std::string_view, N>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// `path` is `place` or lies below it.
bool is_under(std::string_view path, std::string_view place) {
    // The slash test keeps "/developer" from counting as below "/dev".
    return path.starts_with(place) && (path.size() == place.size() || path[place.size()] == '/');
}

// Clamps to the largest value on overflow, where a wrapped product would show a huge volume as a
// small one.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

std::optional<std::string> real_path(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

struct Label {
    std::string label;
    std::optional<std::string> device; // the link's target, resolved
    dev_t rdev = 0;                    // the target's device number, 0 when not a device
};

// Only the by-label folder's links are followed, all within /dev.
std::vector<Label> read_labels(const std::string& dir) {
    // A folder that cannot be opened gives an empty list, and volumes then go without a name.
    std::vector<Label> labels;
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr) return labels;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string link = dir + "/" + std::string(name);
        Label label{decode_udev_name(name), real_path(link), 0};
        struct stat st {};
        // `stat` follows the link, so `st_rdev` is the number of the device it leads to, not of
        // the link.
        if (::stat(link.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) label.rdev = st.st_rdev;
        labels.push_back(std::move(label));
    }
    ::closedir(folder);
    return labels;
}

// The label of the device behind `mount`: the same resolved device node, or the same
// device number (a source such as /dev/root names no node).
std::string label_of(const MountInfo& mount, const std::vector<Label>& labels) {
    if (labels.empty()) return {};
    // Sources outside /dev, such as a pool name, are not paths to resolve.
    const auto device = mount.source.starts_with("/dev/") ? real_path(mount.source) : std::nullopt;
    const dev_t number = makedev(mount.major, mount.minor);
    for (const auto& label : labels) {
        // `device` must be tested first: two empty optionals compare equal, so a broken label link
        // would otherwise match a mount without a device node.
        if (device && label.device == device) return label.label;
        // Major 0 marks file systems with no block device of their own, and `rdev` is 0 for a
        // target that is no device; neither may count as a match.
        if (mount.major != 0 && label.rdev == number) return label.label;
    }
    return {};
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool is_network_fs(std::string_view fstype) { return contains(kNetworkFs, fstype); }

bool is_pseudo_fs(std::string_view fstype) { return contains(kPseudoFs, fstype); }

bool is_system_place(std::string_view mount_point) {
    // Removable media are mounted below /run, which is otherwise a system place:
    // "/run/media/user/disk" stays, "/run/user/1000" goes.
    if (mount_point.starts_with("/run/media/")) return false;
    return std::any_of(kSystemPlaces.begin(), kSystemPlaces.end(),
                       [&](std::string_view place) { return is_under(mount_point, place); });
}

// The order matters. A network type is refused even on "/", while any other root is accepted
// before the remaining tests, so an overlay root is kept.
bool is_candidate(const MountInfo& mount) {
    if (is_network_fs(mount.fstype)) return false;
    if (mount.mount_point == "/") return true;
    if (is_pseudo_fs(mount.fstype) || is_system_place(mount.mount_point)) return false;
    if (!mount.source.starts_with("/dev/") && !contains(kDevicelessFs, mount.fstype)) return false;
    // Mounts of only a part of a file system, such as a bind mount of one folder, are left out.
    return mount.root == "/";
}

std::uint64_t available_bytes(const VolumeStats& stats) {
    // Zero counts as no answer here and falls back to the plain figure; with neither set the
    // result is 0.
    if (stats.available_important && *stats.available_important != 0) return *stats.available_important;
    return stats.available.value_or(0);
}

std::optional<VolumeStats> statvfs_stats(const std::string& mount_point) {
    struct statvfs st {};
    if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
    VolumeStats stats;
    stats.read_only = (st.f_flag & ST_RDONLY) != 0;
    stats.total_bytes = saturating_product(st.f_blocks, st.f_frsize);
    // `f_bavail` leaves out blocks reserved for the superuser, and block counts are in units of
    // `f_frsize`.
    stats.available_important = saturating_product(st.f_bavail, st.f_frsize);
    stats.available = stats.available_important;
    return stats;
}

std::string decode_udev_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        // "\x20" decodes to 2 * 16 + 0 = 32, a space; an incomplete or non-hex escape is copied as
        // it stands.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex_digit(name[i + 2]) >= 0 &&
            hex_digit(name[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(name[i + 2]) * 16 + hex_digit(name[i + 3])));
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

std::vector<Volume> list_volumes(const MountTable& table) {
    std::vector<Volume> volumes;
    const auto table_lines = read_mountinfo(table.mountinfo_path);
    // An unreadable table looks the same to the caller as one with no volumes.
    if (!table_lines) return volumes;
    std::optional<std::vector<Label>> labels; // read once, when a volume needs a name
    std::set<std::pair<unsigned, unsigned>> listed;
    for (const auto& mount : *table_lines) {
        if (!is_candidate(mount)) continue;
        // A NUL would cut the path short in the system call.
        if (mount.mount_point.find('\0') != std::string::npos) continue;
        const std::pair device{mount.major, mount.minor};
        // One device mounted in several places is listed once, at its first usable line; "/" is
        // exempt, so it appears even if its device came earlier.
        if (mount.mount_point != "/" && listed.contains(device)) continue;
        // Asked only after the checks on the text, so mounts of the listed network types are never
        // queried.
        const auto stats = table.stat(mount.mount_point);
        if (!stats || stats->read_only) continue;
        if (!labels) labels = read_labels(table.by_label_dir);
        // Recorded only now, so a mount that failed or is read-only does not hide a later usable
        // one of the same device.
        listed.insert(device);
        volumes.push_back({mount.mount_point, label_of(mount, *labels), stats->total_bytes, available_bytes(*stats)});
    }
    return volumes;
}

} // namespace corvila::mounts
