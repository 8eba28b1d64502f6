#pragma once
// The lines of /proc/<pid>/mountinfo, read without touching any file system.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::mounts {

// One line; texts are raw bytes with the kernel's octal escapes ("\040") decoded.
struct MountInfo {
    unsigned mount_id = 0;
    unsigned parent_id = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the part of the file system mounted here; "/" for all of it
    std::string mount_point; // where it is mounted
    std::string options;     // per-mount options ("rw,relatime")
    std::string fstype;      // "ext4", "fuse.sshfs"
    std::string source;      // "/dev/sda1", "server:/export", "overlay"
    std::string super_options;

    friend bool operator==(const MountInfo&, const MountInfo&) = default;
};

// Decodes "\ooo" (three octal digits) into its byte; any other backslash stays as is.
std::string unescape_octal(std::string_view field);

// Every well-formed line, in file order; a malformed line is left out.
std::vector<MountInfo> parse_mountinfo(std::string_view text);

// parse_mountinfo of the file at `path` ("/proc/self/mountinfo"); none when it cannot be
// read.
std::optional<std::vector<MountInfo>> read_mountinfo(const std::string& path);

// The mount point that holds `path` (absolute and resolved): the longest one that is
// `path` itself or a folder above it, the last listed of equal ones (a later mount hides
// an earlier one on the same place). "/" when none matches.
std::string mount_point_of(std::string_view path, const std::vector<MountInfo>& table);

} // namespace corvila::mounts
