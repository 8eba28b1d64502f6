// Deleting for good: every path checked first, links removed as links.
#include "error/app_error.hpp"
#include "fs/delete/delete.hpp"
#include "support/temp_dir.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace corvila;
namespace stdfs = std::filesystem;
using test::read_text;
using test::write_text;

namespace {

// Hands the error back so that one call can be checked for both status and message. If nothing is
// thrown, the failure is recorded and a placeholder error returned, so the caller's comparisons
// still run.
AppError delete_error(const std::vector<std::string>& paths, bool permanent) {
    try {
        fs::delete_items(paths, permanent);
    } catch (const AppError& e) {
        return e;
    }
    ADD_FAILURE() << "deleted without error";
    return AppError::internal("");
}

} // namespace

TEST(DeleteForGood, RemovesFoldersWithTheirContent) {
    test::TempDir dir;
    stdfs::create_directories(dir / "d" / "sub");
    write_text(dir / "d" / "sub" / "f", "x");
    write_text(dir / "file", "x");
    fs::delete_items({(dir / "d").string(), (dir / "file").string()}, true);
    EXPECT_TRUE(stdfs::is_empty(dir.path()));
}

TEST(DeleteForGood, ALinkGoesAndItsFolderStays) {
    test::TempDir dir;
    stdfs::create_directory(dir / "real");
    write_text(dir / "real" / "keep", "x");
    // Written with a trailing "/" or "/." the path still names the link itself.
    for (const std::string suffix : {"", "/", "/."}) {
        SCOPED_TRACE(suffix);
        // Made anew for each suffix, since the round before has removed it.
        stdfs::create_directory_symlink("real", dir / "link");
        fs::delete_items({(dir / "link").string() + suffix}, true);
        // symlink_status looks at the link itself. A plain exists would follow it, and would also
        // answer false for a link left behind after its folder was removed.
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "link")));
        EXPECT_TRUE(stdfs::exists(dir / "real" / "keep"));
    }
    // A link met inside a folder is not followed either.
    stdfs::create_directory(dir / "d");
    // The target is read from the folder holding the link, so "../real" from inside d is the same
    // folder as above.
    stdfs::create_directory_symlink("../real", dir / "d" / "inner");
    fs::delete_items({(dir / "d").string()}, true);
    EXPECT_FALSE(stdfs::exists(dir / "d"));
    EXPECT_TRUE(stdfs::exists(dir / "real" / "keep"));
}

TEST(DeleteForGood, AMissingPathAnywhereRemovesNothing) {
    test::TempDir dir;
    write_text(dir / "a", "x");
    stdfs::create_directory(dir / "d");
    stdfs::create_symlink("gone", dir / "dangling");
    const std::string a = (dir / "a").string();
    const std::string d = (dir / "d").string();
    const std::vector<std::string> missing = {
        (dir / "missing").string(),
        (dir / "dangling").string(),
        "",
        // The NUL would make the system see the folder d alone.
        d + std::string("\0/x", 3),
    };
    for (const bool permanent : {true, false}) {
        for (const auto& path : missing) {
            SCOPED_TRACE(path);
            // a comes first, so removing it before the bad path is checked would show. All eight
            // rounds can share the same files because none of them may remove anything.
            const AppError e = delete_error({a, path}, permanent);
            EXPECT_EQ(e.status(), 404u);
            EXPECT_EQ(e.message(), "path not found: " + path);
            EXPECT_TRUE(stdfs::exists(a));
            EXPECT_TRUE(stdfs::exists(d));
        }
    }
}

TEST(DeleteForGood, AnItemGoneByItsTurnEndsTheRequest) {
    test::TempDir dir;
    stdfs::create_directory(dir / "d");
    write_text(dir / "d" / "f", "x");
    write_text(dir / "later", "x");
    // All three paths exist when they are checked, but removing d takes d/f with it. The second
    // removal then fails with the system's own error instead of "path not found". What is already
    // gone stays gone, and the third item is never reached.
    const AppError e = delete_error({(dir / "d").string(), (dir / "d" / "f").string(), (dir / "later").string()}, true);
    EXPECT_EQ(e.status(), 404u);
    EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
    EXPECT_FALSE(stdfs::exists(dir / "d"));
    EXPECT_TRUE(stdfs::exists(dir / "later"));
}
