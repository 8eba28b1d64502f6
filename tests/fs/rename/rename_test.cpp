// Renaming on disk: names, conflicts, free names and what counts as the item itself.
#include "error/app_error.hpp"
#include "fs/rename/rename.hpp"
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

// The error `fn` throws, as "<status> <message>".
template <typename Fn> std::string failure(Fn fn) {
    // Only AppError is turned into text; another exception leaves the function and fails the test.
    try {
        fn();
    } catch (const AppError& e) {
        return std::to_string(e.status()) + " " + e.message();
    }
    return "no error";
}

// get_if gives a null pointer for the other alternative, so a rename that went through yields "not
// taken" and no exception.
std::string taken(const std::variant<fs::Renamed, fs::RenameTaken>& outcome) {
    const auto* t = std::get_if<fs::RenameTaken>(&outcome);
    return t ? t->suggested_name : "not taken";
}

class Rename : public testing::Test {
protected:
    std::string at(const std::string& name) const { return (dir / name).string(); }
    // For renames that must succeed. A conflict is recorded with the suggested name and an empty
    // entry is returned, so the caller's checks go on without std::get throwing.
    fs::FsEntry renamed(const std::string& name, const std::string& to, bool auto_rename = false) {
        auto outcome = fs::rename_blocking(at(name), to, auto_rename);
        EXPECT_TRUE(std::holds_alternative<fs::Renamed>(outcome)) << taken(outcome);
        return std::holds_alternative<fs::Renamed>(outcome) ? std::get<fs::Renamed>(outcome).entry : fs::FsEntry{};
    }
    test::TempDir dir;
};

} // namespace

TEST(CheckedNewName, TrimsAndRefusesPathsAndDotNames) {
    // Trimming covers Unicode blanks such as U+00A0, U+2003 and U+3000, and comes before the other
    // checks: " .. " is refused as "..". Dots are refused only when the whole name is "." or "..",
    // so "..x" and "..." pass. A backslash is refused although Linux allows it in names.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  b.txt \t", "b.txt"},
        {"\u00a0\u2003b\u3000", "b"},
        {"a:b", "a:b"},
        {".hidden", ".hidden"},
        {"..x", "..x"},
        {"...", "..."},
        {"", "400 name is required"},
        {" \n ", "400 name is required"},
        {"\u00a0", "400 name is required"},
        {"a/b", "400 invalid name"},
        {"/", "400 invalid name"},
        {"a\\b", "400 invalid name"},
        {".", "400 invalid name"},
        {" .. ", "400 invalid name"},
    };
    for (const auto& [requested, expected] : cases) {
        // Accepted names and errors end up in one string, so a single table can hold both.
        std::string got;
        try {
            got = fs::checked_new_name(requested);
        } catch (const AppError& e) {
            got = std::to_string(e.status()) + " " + e.message();
        }
        EXPECT_EQ(got, expected) << requested;
    }
}

TEST_F(Rename, GivesTheEntryOfTheNewPath) {
    write_text(dir / "a.txt", "hello");
    const auto entry = renamed("a.txt", "b.txt");
    EXPECT_EQ(entry.name, "b.txt");
    EXPECT_EQ(entry.path, at("b.txt"));
    EXPECT_FALSE(entry.is_dir);
    EXPECT_EQ(entry.size, 5u);
    EXPECT_TRUE(entry.modified_at);
    EXPECT_FALSE(stdfs::exists(dir / "a.txt"));

    stdfs::create_directories(dir / "f/inner");
    const auto folder = renamed("f", "g");
    EXPECT_TRUE(folder.is_dir);
    // A folder is reported with size 0, whatever the file system says about the directory itself.
    EXPECT_EQ(folder.size, 0u);
    EXPECT_TRUE(stdfs::is_directory(dir / "g/inner"));
}

TEST_F(Rename, ATakenNameIsAConflictOrTheNextFreeName) {
    write_text(dir / "a.txt", "mine");
    write_text(dir / "b.txt", "keep");
    write_text(dir / "b (2).txt", "keep 2");
    // Without auto rename the call only suggests: a.txt keeps its place and contents.
    EXPECT_EQ(taken(fs::rename_blocking(at("a.txt"), "b.txt", false)), "b (3).txt");
    EXPECT_EQ(read_text(dir / "a.txt"), "mine");

    // The same request with auto rename takes the name that was just suggested, and the entry
    // describes that path, not the requested one.
    const auto entry = renamed("a.txt", "b.txt", true);
    EXPECT_EQ(entry.name, "b (3).txt");
    EXPECT_EQ(entry.path, at("b (3).txt"));
    EXPECT_EQ(read_text(dir / "b (3).txt"), "mine");
    EXPECT_EQ(read_text(dir / "b.txt"), "keep");
    EXPECT_EQ(read_text(dir / "b (2).txt"), "keep 2");
}

// A dangling link is free to a look that follows links, but the rename never replaces
// it: the item stays, the link stays.
TEST_F(Rename, ADanglingLinkAtTheTargetIsNotReplaced) {
    write_text(dir / "a", "mine");
    stdfs::create_symlink(dir / "nowhere", dir / "l");
    EXPECT_EQ(taken(fs::rename_blocking(at("a"), "l", false)), "l (2)");
    EXPECT_TRUE(stdfs::is_symlink(dir / "l"));
    EXPECT_EQ(renamed("a", "l", true).name, "l (2)");
}

TEST_F(Rename, TwoHardLinksInOneFolderAreNotTheSameItem) {
    write_text(dir / "a", "one file");
    stdfs::create_hard_link(dir / "a", dir / "b");
    // The two names share one device and inode, so comparing those alone would take "b" for the
    // item itself. POSIX rename() between two links to one file succeeds and does nothing, so a
    // move would be reported that never took place.
    EXPECT_EQ(taken(fs::rename_blocking(at("a"), "b", false)), "b (2)");
    // Even when the names differ only in case, on a folder that tells them apart.
    stdfs::create_hard_link(dir / "a", dir / "A");
    EXPECT_EQ(taken(fs::rename_blocking(at("a"), "A", false)), "A (2)");
    EXPECT_TRUE(stdfs::exists(dir / "a"));
    EXPECT_TRUE(stdfs::exists(dir / "A"));
    // The names a, b and A all still refer to the one file.
    EXPECT_EQ(stdfs::hard_link_count(dir / "a"), 3u);
    // Nothing left under a hidden name from stepping aside.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 3);
}

TEST_F(Rename, CaseOnlyAndSameNameRenames) {
    write_text(dir / "photo.jpg", "x");
    // Only the case differs, so the item must not be found to be in its own way.
    EXPECT_EQ(renamed("photo.jpg", "Photo.jpg").path, at("Photo.jpg"));
    EXPECT_FALSE(stdfs::exists(dir / "photo.jpg"));
    // The same name: nothing to do, no conflict with itself.
    const auto same = renamed("Photo.jpg", "Photo.jpg");
    EXPECT_EQ(same.path, at("Photo.jpg"));
    EXPECT_EQ(read_text(dir / "Photo.jpg"), "x");
    // A link is renamed itself; its record describes what it points to.
    stdfs::create_directory(dir / "target");
    stdfs::create_symlink(dir / "target", dir / "link");
    EXPECT_TRUE(renamed("link", "link2").is_dir);
    EXPECT_TRUE(stdfs::is_symlink(dir / "link2"));
}

TEST_F(Rename, Failures) {
    // As a source, a dangling link counts as missing, because its record would describe a target
    // that is not there.
    stdfs::create_symlink(dir / "nowhere", dir / "dangling");
    write_text(dir / "a", "x");
    EXPECT_EQ(failure([&] { fs::rename_blocking(at("missing"), "b", false); }), "404 path not found: " + at("missing"));
    EXPECT_EQ(failure([&] { fs::rename_blocking(at("dangling"), "b", false); }),
              "404 path not found: " + at("dangling"));
    EXPECT_EQ(failure([] { fs::rename_blocking("/", "b", false); }), "400 cannot rename this item");
    // The explicit length keeps the NUL inside the string. Built from the bare literal it would
    // end at "b", and the rename would succeed.
    EXPECT_EQ(failure([&] { fs::rename_blocking(at("a"), std::string("b\0c", 3), false); }),
              "500 file name contained an unexpected NUL byte");
    EXPECT_EQ(read_text(dir / "a"), "x");
}
