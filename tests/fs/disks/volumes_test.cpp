// Which mounts are listed, in which order, with which sizes and labels.
#include "platform/mounts/mounts.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace corvila::mounts;
using corvila::test::TempDir;

namespace {

std::string fixture(const std::string& name) { return std::string(CORVILA_DISKS_FIXTURES) + "/" + name; }

// Sizes by mount path; every path asked is recorded. A path not in the map fails.
struct FakeStats {
    std::map<std::string, VolumeStats> stats;
    std::vector<std::string> asked;

    // The returned function keeps a pointer to this object, so the FakeStats must outlive the
    // listing that calls it. The path is recorded before the lookup, so a path that fails still
    // shows up in asked.
    StatVolume fn() {
        return [this](const std::string& path) -> std::optional<VolumeStats> {
            asked.push_back(path);
            auto it = stats.find(path);
            if (it == stats.end()) return std::nullopt;
            return it->second;
        };
    }
};

// Both free-space figures get the same value, so the choice between them cannot affect a listing.
VolumeStats rw(std::uint64_t total, std::uint64_t available) { return {false, total, available, available}; }

std::vector<std::string> mount_points(const std::vector<Volume>& volumes) {
    std::vector<std::string> out;
    for (const auto& v : volumes)
        out.push_back(v.mount_point);
    return out;
}

} // namespace

// The map holds answers even for mounts that are to be dropped, such as /mnt/nas and /proc, so
// their absence from the result comes from the filtering and not from a failed lookup. /mnt/gone
// is left out of the map to play the mount that has vanished.
TEST(Volumes, KeepsLocalWritableDevicesOnceInTableOrder) {
    FakeStats fake;
    for (const char* path : {"/", "/home", "/mnt/home-again", "/srv/shared", "/media/alice/My Photos",
                             "/run/media/alice/BACKUP", "/mnt/nas", "/mnt/pool", "/mnt/remote", "/mnt/thing",
                             "/mnt/windows", "/mnt/archive-rw", "/boot/efi", "/proc", "/run/user/1000"})
        fake.stats[path] = rw(1000, 400);
    fake.stats["/mnt/archive"] = {true, 1000, 400, 400};
    const TempDir no_labels;
    // The by-label path does not exist, which gives each volume the empty label checked below.
    const auto volumes = list_volumes({fixture("desktop.mountinfo"), (no_labels / "none").string(), fake.fn()});

    EXPECT_EQ(mount_points(volumes),
              (std::vector<std::string>{"/", "/home", "/media/alice/My Photos", "/run/media/alice/BACKUP", "/mnt/pool",
                                        "/mnt/windows", "/mnt/archive-rw"}));
    // Remote, pseudo, system, sub-tree and repeated mounts are decided without a system
    // call: a dead server cannot hang the list. The read-only one and the vanished one
    // are asked, and the device of the read-only one is still listed by its writable mount.
    EXPECT_EQ(fake.asked,
              (std::vector<std::string>{"/", "/home", "/media/alice/My Photos", "/run/media/alice/BACKUP",
                                        "/mnt/archive", "/mnt/pool", "/mnt/windows", "/mnt/gone", "/mnt/archive-rw"}));
    for (const auto& v : volumes) {
        EXPECT_EQ(v.label, "");
        EXPECT_EQ(v.total_bytes, 1000u);
        EXPECT_EQ(v.available_bytes, 400u);
    }
}

// /data has an answer ready but is a bind of a folder inside its device, so it is dropped before
// being asked; /work exposes the root of its device and stays. The overlay at / is kept although
// its source is no device node.
TEST(Volumes, KeepsAContainersOverlayRootAndItsWholeDeviceMounts) {
    FakeStats fake;
    for (const char* path : {"/", "/data", "/etc/resolv.conf", "/work", "/mnt/sandbox", "/dev", "/sys"})
        fake.stats[path] = rw(10, 1);
    const auto volumes = list_volumes({fixture("container.mountinfo"), "/nonexistent/by-label", fake.fn()});
    EXPECT_EQ(mount_points(volumes), (std::vector<std::string>{"/", "/work"}));
    EXPECT_EQ(fake.asked, (std::vector<std::string>{"/", "/work"}));
}

// The decision rests on the mount table's fields alone. At / a local file system passes even with
// a root such as /@; elsewhere a root of /sub is refused. Remote and pseudo types are refused even
// with a source under /dev, while the unknown fuse type passes with such a source and fails
// without it. System folders match by whole components: /boot is refused, /bootstrap is not. /run
// is refused too, and so is /run/media itself, but not a mount below it.
TEST(Volumes, CandidateRules) {
    struct Case {
        const char* mount_point;
        const char* root;
        const char* fstype;
        const char* source;
        bool candidate;
    };
    const Case cases[] = {
        {"/", "/", "overlay", "overlay", true},
        {"/", "/@", "btrfs", "/dev/sda2", true},
        {"/", "/", "nfs", "server:/root", false},
        {"/mnt/x", "/", "ext4", "/dev/sda3", true},
        {"/mnt/x", "/", "btrfs", "/dev/sda3", true},
        {"/mnt/x", "/", "zfs", "tank", true},
        {"/mnt/x", "/", "exfat", "UUID=1", true},
        {"/mnt/x", "/", "fuse.ntfs-3g", "ntfs", true},
        {"/mnt/x", "/", "fuse.whatever", "/dev/sdb1", true}, // unknown types count as local
        {"/mnt/x", "/", "fuse.whatever", "thing", false},
        {"/mnt/x", "/", "tmpfs", "/dev/shm", false},
        {"/mnt/x", "/", "squashfs", "/dev/loop3", false},
        {"/mnt/x", "/", "cifs", "//nas/share", false},
        {"/mnt/x", "/", "9p", "/dev/x", false},
        {"/mnt/x", "/sub", "ext4", "/dev/sda3", false},
        {"/proc", "/", "ext4", "/dev/sda3", false},
        {"/sys/firmware", "/", "ext4", "/dev/sda3", false},
        {"/boot", "/", "ext4", "/dev/sda1", false},
        {"/bootstrap", "/", "ext4", "/dev/sda1", true},
        {"/run", "/", "ext4", "/dev/sdb1", false},
        {"/run/media", "/", "ext4", "/dev/sdb1", false},
        {"/run/media/u/USB", "/", "ext4", "/dev/sdb1", true},
        {"/var/lib/docker/volumes/x", "/", "ext4", "/dev/sdb1", false},
        {"/var/lib/containers/storage", "/", "xfs", "/dev/sdb1", false},
        {"/snap/x/1", "/", "ext4", "/dev/loop1", false},
        {"/devices", "/", "ext4", "/dev/sdc1", true},
    };
    for (const auto& c : cases) {
        MountInfo m;
        m.mount_point = c.mount_point;
        m.root = c.root;
        m.fstype = c.fstype;
        m.source = c.source;
        EXPECT_EQ(is_candidate(m), c.candidate) << c.mount_point << " " << c.fstype << " " << c.source;
    }
}

// A zero important figure counts as not reported, so {0, 9} gives 9, and 0 is the answer when
// neither figure helps. The total of 1 does not cap the result: {5, 9} still gives 5.
TEST(Volumes, AvailableIsImportantUsageUnlessZeroThenPlain) {
    struct Case {
        std::optional<std::uint64_t> important, plain;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {5, 9, 5},           {0, 9, 9}, {std::nullopt, 9, 9}, {0, std::nullopt, 0}, {std::nullopt, std::nullopt, 0},
        {7, std::nullopt, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(available_bytes({false, 1, c.important, c.plain}), c.expected);
}

TEST(Volumes, LabelsComeFromUdevLinksByDeviceNodeOrNumber) {
    // Two hex digits after \x form one byte, in upper or lower case: \x2f is 2*16+15 = 47, a
    // slash. An incomplete or non-hex sequence is kept as written.
    EXPECT_EQ(decode_udev_name(R"(My\x20Photos)"), "My Photos");
    EXPECT_EQ(decode_udev_name(R"(a\x2fb\x5C)"), "a/b\\");
    EXPECT_EQ(decode_udev_name(R"(bad\x2g\x)"), R"(bad\x2g\x)");

    const TempDir tmp;
    const auto by_label = tmp / "by-label";
    std::filesystem::create_directories(by_label);
    // A link's name is the encoded label and its target is the device. /dev/null and /dev/zero can
    // play disks here because their device numbers are fixed on Linux.
    std::filesystem::create_symlink("/dev/null", by_label / R"(Null\x20Disk)");
    std::filesystem::create_symlink("/dev/zero", by_label / R"(\x20\x20)");
    std::filesystem::create_symlink(tmp / "missing", by_label / "Dangling");
    // /dev/null is 1:3, /dev/zero 1:5.
    const std::string table = "1 0 9:9 / / rw - ext4 /dev/nonexistent rw\n"
                              "2 1 1:3 / /mnt/by-node rw - ext4 /dev/null rw\n"
                              "3 1 1:5 / /mnt/blank rw - ext4 /dev/root rw\n"
                              "4 1 8:1 / /mnt/plain rw - ext4 /dev/sdz9 rw\n";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before list_volumes reads it.
    std::ofstream(tmp / "mountinfo") << table;
    FakeStats fake;
    for (const char* path : {"/", "/mnt/by-node", "/mnt/blank", "/mnt/plain"})
        fake.stats[path] = rw(1, 1);
    const auto volumes = list_volumes({(tmp / "mountinfo").string(), by_label.string(), fake.fn()});
    ASSERT_EQ(volumes.size(), 4u);
    EXPECT_EQ(volumes[0].label, "");
    EXPECT_EQ(volumes[1].label, "Null Disk");
    // The blank label is passed on as it is; replacing it by the mount path is left to
    // fs::disk_root.
    EXPECT_EQ(volumes[2].label, "  "); // by device number: /dev/root names no node
    EXPECT_EQ(volumes[3].label, "");
}

TEST(Volumes, AnUnreadableTableListsNothing) {
    FakeStats fake;
    EXPECT_TRUE(list_volumes({"/nonexistent/mountinfo", "/nonexistent", fake.fn()}).empty());
    EXPECT_TRUE(fake.asked.empty());
}

// With no arguments the listing works on the running machine, so the result depends on it: its /
// has to pass the filters and come first.
TEST(Volumes, TheRunningSystemListsItsRootWithStatvfsSizes) {
    const auto volumes = list_volumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes[0].mount_point, "/");
    struct statvfs st {};
    ASSERT_EQ(::statvfs("/", &st), 0);
    // f_blocks counts units of f_frsize, not f_bsize. The cast makes the product 64 bits wide even
    // where the field is narrower.
    EXPECT_EQ(volumes[0].total_bytes, std::uint64_t(st.f_blocks) * st.f_frsize);
    EXPECT_GT(volumes[0].total_bytes, 0u);
    EXPECT_LE(volumes[0].available_bytes, volumes[0].total_bytes);
}
