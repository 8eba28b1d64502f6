// Numbered names and the first free one in a folder.
#include "fs/rename/unique_path.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace corvila;
namespace stdfs = std::filesystem;

TEST(NumberedName, GoesBetweenStemAndExtension) {
    // The number goes before the last dot: "a.tar.gz" gives "a.tar (2).gz". A dot at the very
    // start does not begin an extension, so ".profile" gets its number at the end, and "name." has
    // an empty extension. Invalid bytes become U+FFFD on both sides of the number.
    const std::vector<std::tuple<std::string, unsigned, std::string>> cases = {
        {"photo.jpg", 2, "photo (2).jpg"},    {"README", 2, "README (2)"},
        {"a.tar.gz", 2, "a.tar (2).gz"},      {"name.", 2, "name (2)."},
        {".profile", 2, ".profile (2)"},      {".a.b", 3, ".a (3).b"},
        {"x", 4294967295u, "x (4294967295)"}, {"bad\xff.t\xfe", 2, "bad\uFFFD (2).t\uFFFD"},
    };
    for (const auto& [name, n, expected] : cases)
        EXPECT_EQ(fs::numbered_name(name, n), expected) << name;
}

TEST(UniquePath, FirstFreeNameFollowingLinks) {
    test::TempDir dir;
    for (const char* name : {"photo.jpg", "b.txt", "b (2).txt", "README", "a.tar.gz", "name.", ".profile", "d"})
        std::ofstream(dir / name) << "x";
    stdfs::create_directory(dir / "folder");
    // The look follows links, so this name counts as free, while link.txt, which leads to an
    // existing file, counts as taken.
    stdfs::create_symlink(dir / "nowhere", dir / "dangling");
    stdfs::create_symlink(dir / "b.txt", dir / "link.txt");
    std::ofstream(dir / "d (2)") << "x";
    stdfs::create_symlink(dir / "nowhere", dir / "d (3)"); // dangling, so free

    // Counting starts at 2 and stops at the first free name: "b.txt" passes over "b (2).txt" and
    // gives "b (3).txt". A number already in the name is not raised but followed by another, as in
    // "b (2) (2).txt".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"photo.jpg", "photo (2).jpg"},
        {"b.txt", "b (3).txt"},
        {"README", "README (2)"},
        {"a.tar.gz", "a.tar (2).gz"},
        {"name.", "name (2)."},
        {".profile", ".profile (2)"},
        {"folder", "folder (2)"},
        {"link.txt", "link (2).txt"},
        {"dangling", "dangling"},
        {"free.txt", "free.txt"},
        {"b (2).txt", "b (2) (2).txt"},
        {"name (2).txt", "name (2).txt"},
        {"d", "d (3)"},
    };
    const std::string base = dir.path().string();
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(fs::unique_path(base + "/" + name), base + "/" + expected);
    // Spelling is kept as given, case included.
    EXPECT_EQ(fs::unique_path(base + "//PHOTO.jpg"), base + "//PHOTO.jpg");
}
