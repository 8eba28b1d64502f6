// What an Add to Index request collects, straight from the file system.
#include "meta/index_files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace corvila;
using namespace corvila::test;
namespace stdfs = std::filesystem;

namespace {

std::vector<std::string> all(const meta::CollectedPaths& paths) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < paths.size(); ++i)
        out.emplace_back(paths[i]);
    return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

// A folder's files come before those of the next folder met: each sub-folder is walked
// where the listing meets it, so a folder's own files are never split by another's.
TEST(CollectIndexFiles, WalksDepthFirstWhereEachFolderIsMet) {
    TempDir tmp;
    const std::string root = tmp.path().string();
    for (const char* folder : {"p", "q", "p/r"})
        stdfs::create_directories(tmp / folder);
    for (const char* file : {"p/1", "p/2", "q/3", "p/r/4", "p/r/5", "6"})
        write_text(tmp / file, "");
    const auto found = all(meta::collect_index_files({root}, true, {}));
    ASSERT_EQ(sorted(found), (std::vector<std::string>{root + "/6", root + "/p/1", root + "/p/2", root + "/p/r/4",
                                                       root + "/p/r/5", root + "/q/3"}));
    // The files of p/r sit together, inside the run of p's, and q's do not cut into it.
    const auto at = [&found](const std::string& path) {
        return std::find(found.begin(), found.end(), path) - found.begin();
    };
    EXPECT_EQ(std::abs(at(root + "/p/r/4") - at(root + "/p/r/5")), 1);
    const auto [lo, hi] = std::minmax({at(root + "/p/1"), at(root + "/p/2"), at(root + "/p/r/4"), at(root + "/p/r/5")});
    EXPECT_EQ(hi - lo, 3);
}

// Repeats count each time; names that are not UTF-8 come out as text; a given path is
// kept exactly as given, a NUL in it included.
TEST(CollectIndexFiles, KeepsRepeatsAndGivenPathsAndMakesNamesText) {
    TempDir tmp;
    const std::string root = tmp.path().string();
    write_text(tmp / "a.JPG", "");
    write_text(tmp / std::string("\xff.jpg"), "");
    stdfs::create_directory(tmp / "s.jpg");
    const std::string nul = root + std::string("/a.JPG\0.jpg", 11);
    const auto found =
        all(meta::collect_index_files({root + "/", root + "/a.JPG", nul, "/gone.jpg", root}, false, {"jpg"}));
    EXPECT_EQ(sorted(found), sorted({root + "/a.JPG", root + "/\uFFFD.jpg", root + "/a.JPG", nul, "/gone.jpg",
                                     root + "/a.JPG", root + "/\uFFFD.jpg"}));
}
