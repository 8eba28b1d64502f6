// Reading mountinfo lines: fields, escapes, optional fields, malformed lines.
#include "platform/mounts/mountinfo.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace corvila::mounts;

namespace {

// Reads the whole fixture as raw bytes. A file that cannot be opened yields an empty string, so
// the callers' size assertions are what report it.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(CORVILA_DISKS_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Mount ids and super options are not part of a row; the tests check them separately where they
// matter.
struct Row {
    std::string mount_point, root;
    unsigned major, minor;
    std::string options, fstype, source;
};

// Each expected row names its index in the parsed table, so a test can pick out a few lines and
// also pin their position. A failed ASSERT_LT leaves this helper but not the calling test, and it
// guards the indexing that follows.
void expect_rows(const std::vector<MountInfo>& mounts, const std::vector<std::pair<std::size_t, Row>>& rows) {
    for (const auto& [index, row] : rows) {
        SCOPED_TRACE(row.mount_point);
        ASSERT_LT(index, mounts.size());
        const auto& m = mounts[index];
        EXPECT_EQ(m.mount_point, row.mount_point);
        EXPECT_EQ(m.root, row.root);
        EXPECT_EQ(m.major, row.major);
        EXPECT_EQ(m.minor, row.minor);
        EXPECT_EQ(m.options, row.options);
        EXPECT_EQ(m.fstype, row.fstype);
        EXPECT_EQ(m.source, row.source);
    }
}

} // namespace

TEST(Mountinfo, ReadsADesktopTable) {
    const auto mounts = parse_mountinfo(fixture("desktop.mountinfo"));
    ASSERT_EQ(mounts.size(), 22u);
    EXPECT_EQ(mounts[5].mount_id, 28u);
    EXPECT_EQ(mounts[5].parent_id, 1u);
    EXPECT_EQ(mounts[5].super_options, "rw,errors=remount-ro");
    expect_rows(mounts,
                {
                    {5, {"/", "/", 259, 2, "rw,relatime", "ext4", "/dev/nvme0n1p2"}},
                    // A bind of a sub-tree, and the same device again.
                    {9, {"/srv/shared", "/alice/shared", 259, 3, "rw,relatime", "ext4", "/dev/nvme0n1p3"}},
                    {10, {"/mnt/home-again", "/", 259, 3, "rw,relatime", "ext4", "/dev/nvme0n1p3"}},
                    {11, {"/media/alice/My Photos", "/", 8, 17, "rw,nosuid,nodev,relatime", "exfat", "/dev/sdb1"}},
                    // Two optional fields before the separator.
                    {12, {"/run/media/alice/BACKUP", "/", 8, 33, "rw,nosuid,nodev,relatime", "ext4", "/dev/sdc1"}},
                    {13, {"/mnt/nas", "/", 0, 50, "rw,relatime", "nfs4", "nas.local:/export"}},
                    {14, {"/mnt/archive", "/", 8, 49, "ro,relatime", "ext4", "/dev/sdd1"}},
                    {16, {"/mnt/remote", "/", 0, 52, "rw,nosuid,nodev,relatime", "fuse.sshfs", "alice@host:/"}},
                });
}

TEST(Mountinfo, ReadsAContainerTable) {
    const auto mounts = parse_mountinfo(fixture("container.mountinfo"));
    ASSERT_EQ(mounts.size(), 10u);
    expect_rows(mounts,
                {
                    {0, {"/", "/", 0, 120, "rw,relatime", "overlay", "overlay"}},
                    {5, {"/data", "/var/lib/docker/volumes/data/_data", 254, 1, "rw,relatime", "ext4", "/dev/vda1"}},
                    {8, {"/work", "/", 254, 16, "rw,relatime", "ext4", "/dev/vdb"}},
                });
    EXPECT_TRUE(mounts[0].super_options.starts_with("rw,lowerdir=/var/lib/docker/"));
}

// A line that cannot be parsed is dropped by itself and does not stop the lines after it, so the
// last one is still read. Among the rejected lines are one with a mount id that is not a number
// ("x") and one with a device number without a colon ("81").
TEST(Mountinfo, LeavesOutMalformedLines) {
    const auto mounts = parse_mountinfo("\n"
                                        "garbage\n"
                                        "1 2 8:1 / /a rw - ext4\n"                  // no source
                                        "1 2 8:1 / /b rw shared:1 ext4 /dev/x rw\n" // no separator
                                        "x 2 8:1 / /c rw - ext4 /dev/x rw\n"
                                        "1 2 81 / /d rw - ext4 /dev/x rw\n"
                                        "7 2 8:1 / /kept rw - ext4 /dev/x rw"); // last line without a newline
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].mount_point, "/kept");
    EXPECT_EQ(mounts[0].super_options, "rw");
}

// An escape is a backslash and three octal digits that give one byte: \040 is 4*8 = 32, a space,
// and \303\251 gives the bytes 0xc3 0xa9 of one UTF-8 letter. Anything else stays as written: \04
// is too short, 8 is no octal digit, and a lone backslash has nothing after it.
TEST(Mountinfo, DecodesOctalEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(/a\040b)", "/a b"},         {R"(/tab\011x)", "/tab\tx"},
        {R"(/nl\012)", "/nl\n"},        {R"(/back\134slash)", "/back\\slash"},
        {R"(/\303\251)", "/\xc3\xa9"},  {R"(/short\04)", R"(/short\04)"},
        {R"(/not\089)", R"(/not\089)"}, {R"(\)", R"(\)"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(unescape_octal(in), out) << in;
    // Fields have to be split at spaces before they are decoded; otherwise the space inside "/sub
    // dir" would cut the root in two and shift the fields after it.
    const auto mounts = parse_mountinfo(R"(5 1 8:2 /sub\040dir /mnt/a\134b rw - ext4 /dev/disk\040x rw)");
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].root, "/sub dir");
    EXPECT_EQ(mounts[0].mount_point, "/mnt/a\\b");
    EXPECT_EQ(mounts[0].source, "/dev/disk x");
}

// The deepest mount point that matches on whole path components wins, wherever it stands in the
// table: /proc comes before / here and still holds /proc/1. "/media/my diskette" merely begins
// with the same letters as "/media/my disk", so it falls to /.
TEST(Mountinfo, FindsTheMountThatHoldsAPath) {
    const auto table = parse_mountinfo("22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                                       "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                                       "40 28 0:40 / /media/my\\040disk rw - vfat /dev/sdb1 rw\n"
                                       "41 28 0:41 /sub /mnt/bind rw - ext4 /dev/vda rw\n"
                                       "42 28 0:42 / /mnt/bind rw - tmpfs tmpfs rw\n");
    const std::pair<const char*, const char*> cases[] = {
        {"/media/my disk/x", "/media/my disk"},
        {"/media/my diskette", "/"},
        {"/mnt/bind", "/mnt/bind"},
        {"/procfs/a", "/"},
        {"/proc/1", "/proc"},
    };
    for (const auto& [path, point] : cases)
        EXPECT_EQ(mount_point_of(path, table), point) << path;
}
