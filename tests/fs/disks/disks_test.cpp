// Volumes as the routes answer them, and the home folder.
#include "error/app_error.hpp"
#include "fs/disks/disks.hpp"
#include "home_env.hpp"

#include <gtest/gtest.h>

using namespace corvila;

// A label made up of Unicode white space alone falls back to the mount path, while a label with
// some other character keeps its outer spaces, as "  x  " shows. Bytes that are not UTF-8 become
// U+FFFD in both name and path.
TEST(DiskRoot, NamesABlankLabelByItsMountPath) {
    struct Case {
        std::string label, mount_point, name, path;
    };
    const Case cases[] = {
        {"Photos", "/media/Photos", "Photos", "/media/Photos"},
        {"  x  ", "/mnt/x", "  x  ", "/mnt/x"},
        {"", "/", "/", "/"},
        {"   ", "/mnt/blank", "/mnt/blank", "/mnt/blank"},
        {"\t\u00a0\u3000\u2028", "/mnt/unicode blank", "/mnt/unicode blank", "/mnt/unicode blank"},
        {"\u200b", "/mnt/zwsp", "\u200b", "/mnt/zwsp"}, // not white space
        {"\xff", "/mnt/\xfe", "\ufffd", "/mnt/\ufffd"},
        {" ", "/mnt/caf\xc3", "/mnt/caf\ufffd", "/mnt/caf\ufffd"},
    };
    for (const auto& c : cases) {
        const auto root = fs::disk_root({c.mount_point, c.label, 100, 40});
        EXPECT_EQ(root, (fs::DiskRoot{c.name, c.path, 100, 40})) << c.label;
    }
}

TEST(DiskRoot, EnumerationKeepsTheTableOrder) {
    const auto roots = fs::enumerate_disks(
        {std::string(CORVILA_DISKS_FIXTURES) + "/desktop.mountinfo", "/nonexistent", [](const std::string& path) {
             // /home reports 0 as its important figure, so the plain 9 is taken; the other paths
             // report 7 and keep it.
             return std::optional<mounts::VolumeStats>({false, 2048, path == "/home" ? 0u : 7u, 9u});
         }});
    ASSERT_EQ(roots.size(), 8u);
    EXPECT_EQ(roots[0], (fs::DiskRoot{"/", "/", 2048, 7}));
    EXPECT_EQ(roots[1], (fs::DiskRoot{"/home", "/home", 2048, 9}));
    // The label folder does not exist, so names fall back to the mount path.
    EXPECT_EQ(roots[2].name, "/media/alice/My Photos");
    EXPECT_EQ(roots[4].path, "/mnt/archive");
}

// HOME is passed on without normalising: a trailing slash, "..", a relative path and the empty
// string come back unchanged, so an empty HOME counts as set.
TEST(HomeDir, IsHomeAsItIs) {
    test::HomeEnv env;
    for (const std::string value : {"/Users/example/", "/home/alice", "relative/../x", "", "/home/caf\xc3\xa9"}) {
        env.set(value);
        const auto home = fs::home_dir();
        EXPECT_EQ(home.path, value);
        EXPECT_EQ(home.os, "linux");
    }
}

// Both cases give the same message, even when HOME is set but holds the stray byte 0xff.
TEST(HomeDir, UnsetOrNotUtf8IsAnInternalError) {
    test::HomeEnv env;
    for (const bool unset : {true, false}) {
        if (unset)
            env.unset();
        else
            env.set("/home/\xff");
        try {
            fs::home_dir();
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.status(), 500u);
            EXPECT_EQ(e.message(), "HOME environment variable is not set");
        }
    }
}
