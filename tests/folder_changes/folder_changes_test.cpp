#include "platform/folder_changes/folder_changes.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace corvila::platform {
namespace {

namespace stdfs = std::filesystem;

bool holds(const std::vector<int>& watches, int watch) {
    return std::find(watches.begin(), watches.end(), watch) != watches.end();
}

int open_folder(const stdfs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// A change made is queued by the time the call that made it returns: the next drain
// holds it, and the one after that nothing more.
TEST(FolderChanges, TellsEachWatchedFolderThatChangedOnce) {
    test::TempDir dir;
    stdfs::create_directory(dir / "a");
    stdfs::create_directory(dir / "b");
    const int a_fd = open_folder(dir / "a"), b_fd = open_folder(dir / "b");
    FolderChanges changes;
    const auto a = changes.watch(a_fd), b = changes.watch(b_fd);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    const int again = open_folder(dir / "a");
    EXPECT_EQ(changes.watch(again), a) << "one folder, one watch";

    std::ofstream(dir / "a" / "new").put('x');
    auto drained = changes.drain();
    EXPECT_TRUE(holds(drained.changed, *a));
    EXPECT_FALSE(holds(drained.changed, *b));
    EXPECT_FALSE(drained.lost);
    EXPECT_TRUE(changes.drain().changed.empty());

    std::ofstream(dir / "a" / "new").put('y'); // contents are not the folder's entries
    EXPECT_TRUE(changes.drain().changed.empty());

    stdfs::rename(dir / "a" / "new", dir / "b" / "new");
    drained = changes.drain();
    EXPECT_TRUE(holds(drained.changed, *a));
    EXPECT_TRUE(holds(drained.changed, *b));

    // A folder removed ends its watch; one let go of ends too.
    ::close(b_fd);
    stdfs::remove_all(dir / "b");
    changes.unwatch(*a);
    drained = changes.drain();
    EXPECT_TRUE(holds(drained.ended, *a));
    EXPECT_TRUE(holds(drained.ended, *b));
    ::close(a_fd);
    ::close(again);
}

TEST(FolderChanges, LeavesOutFileSystemsOthersChangeUnseen) {
    const int proc = open_folder("/proc");
    ASSERT_GE(proc, 0);
    EXPECT_FALSE(reports_every_change(proc));
    ::close(proc);
}

} // namespace
} // namespace corvila::platform
