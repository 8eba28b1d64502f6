/*
 * Runs low-level file operations against real temporary folders. New content goes to a hidden
 * sibling and takes the final name on commit, a rename can refuse an existing target, and a tree
 * is removed without following links. Failures arrive as AppError, except that rename_no_replace
 * returns an errno value, with 0 for success.
 */
#include "error/app_error.hpp"
#include "fs/ops/remove_tree.hpp"
#include "fs/ops/rename.hpp"
#include "fs/ops/temp_sibling.hpp"
#include "fs/sys_path.hpp"
#include "support/temp_dir.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

using namespace corvila;
namespace stdfs = std::filesystem;
using test::read_text;
using test::write_text;

TEST(SysPathTest, RefusesEmbeddedNul) {
    EXPECT_EQ(fs::SysPath("/tmp/x").bytes(), "/tmp/x");
    try {
        // The length 9 is given because a plain literal would end at the NUL: 6 bytes, the NUL,
        // then /y.
        fs::SysPath(std::string("/tmp/x\0/y", 9));
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), "file name contained an unexpected NUL byte");
        EXPECT_EQ(e.status(), 500u);
    }
    EXPECT_FALSE(fs::SysPath::try_make(std::string("a\0", 2)));
}

TEST(TempSiblingTest, CommitReplacesAndAbandonLeavesNothing) {
    test::TempDir dir;
    write_text(dir / "a", "old");
    const int dirfd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    {
        // The inner scope makes the destructor run before the folder is checked. Until the commit,
        // readers of "a" still see the old text.
        fs::TempSibling temp(dirfd, "a");
        EXPECT_TRUE(std::regex_match(temp.temp_name(), std::regex(R"(\.a\.[0-9a-f]{8}\.part)")));
        ASSERT_EQ(::write(temp.fd(), "new", 3), 3);
        EXPECT_EQ(read_text(dir / "a"), "old");
        temp.commit();
    }
    EXPECT_EQ(read_text(dir / "a"), "new");
    {
        // Without a commit the destructor has to remove the partial file.
        fs::TempSibling temp(dirfd, "a");
        ASSERT_EQ(::write(temp.fd(), "partial", 7), 7);
    }
    {
        // The target exists, so this commit throws, and the temporary file still has to go.
        fs::TempSibling temp(dirfd, "a");
        EXPECT_THROW(temp.commit_no_replace(), AppError);
    }
    EXPECT_EQ(read_text(dir / "a"), "new");
    // One entry means that no .part file from the three scopes remains.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), {}), 1);
    ::close(dirfd);
}

TEST(RenameNoReplace, NeverOverwrites) {
    test::TempDir dir;
    write_text(dir / "a", "a");
    write_text(dir / "b", "b");
    EXPECT_EQ(fs::rename_no_replace(AT_FDCWD, (dir / "a").c_str(), AT_FDCWD, (dir / "b").c_str()), EEXIST);
    EXPECT_EQ(read_text(dir / "b"), "b");
    EXPECT_EQ(fs::rename_no_replace(AT_FDCWD, (dir / "a").c_str(), AT_FDCWD, (dir / "c").c_str()), 0);
    EXPECT_EQ(read_text(dir / "c"), "a");
}

TEST(RemoveTree, RemovesFoldersButNeverFollowsLinks) {
    test::TempDir dir;
    stdfs::create_directories(dir / "keep");
    write_text(dir / "keep" / "k", "k");
    stdfs::create_directories(dir / "t" / "s" / "u");
    write_text(dir / "t" / "f", "f");
    write_text(dir / "t" / "s" / "u" / "g", "g");
    // The link inside the tree points at a folder outside it: the link must go and keep/k must
    // stay.
    stdfs::create_directory_symlink(dir / "keep", dir / "t" / "link");
    fs::remove_tree(fs::SysPath((dir / "t").string()));
    EXPECT_FALSE(stdfs::exists(dir / "t"));
    EXPECT_EQ(read_text(dir / "keep" / "k"), "k");

    // The same holds when the given path is itself a link. is_symlink looks at the link and not at
    // its target, so it shows that the link is gone.
    stdfs::create_directory_symlink(dir / "keep", dir / "top-link");
    fs::remove_tree(fs::SysPath((dir / "top-link").string()));
    EXPECT_FALSE(stdfs::is_symlink(dir / "top-link"));
    EXPECT_EQ(read_text(dir / "keep" / "k"), "k");

    try {
        // A path that does not exist is an error and not a quiet success.
        fs::remove_tree(fs::SysPath((dir / "missing").string()));
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
    }
}
