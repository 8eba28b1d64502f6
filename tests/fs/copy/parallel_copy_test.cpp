#include "error/app_error.hpp"
#include "fs/copy/copy_engine.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace corvila;
namespace stdfs = std::filesystem;
using test::read_text;
using test::write_text;

namespace {

std::size_t thread_count() {
    return static_cast<std::size_t>(std::distance(stdfs::directory_iterator("/proc/self/task"), {}));
}

// A joined thread leaves /proc a moment after its join returned.
std::size_t thread_count_settled_at(std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    std::size_t n = thread_count();
    while (n > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = thread_count();
    }
    return n;
}

void set_mtime(const stdfs::path& p, time_t sec) {
    const struct timespec times[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Sparse: many chunks without writing them.
void make_huge(const stdfs::path& p) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4LL << 30), 0);
    ::close(fd);
}

bool has_leftovers(const stdfs::path& root) {
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        if (e.path().filename().string().ends_with(".part")) return true;
    return false;
}

fs::SysPath sys(const stdfs::path& p) { return fs::SysPath(p.string()); }

} // namespace

// Folders copied by other threads still get their times last: a time set before a child
// landed in the folder would have been moved by it.
TEST(ParallelCopy, TreeOfFoldersArrivesWholeWithFolderTimesAfterTheirChildren) {
    test::TempDir tmp;
    const auto src = tmp / "src";
    std::size_t files = 0;
    for (int d = 0; d < 6; ++d) {
        const auto folder = src / ("d" + std::to_string(d));
        for (int s = 0; s < 3; ++s) {
            stdfs::create_directories(folder / ("s" + std::to_string(s)) / "deep");
            for (int f = 0; f < 10; ++f, ++files)
                write_text(folder / ("s" + std::to_string(s)) / ("f" + std::to_string(f)),
                           folder.string() + "/" + std::to_string(s * 10 + f));
            write_text(folder / ("s" + std::to_string(s)) / "deep" / "leaf", "leaf");
            ++files;
        }
        for (int f = 0; f < 30; ++f, ++files)
            write_text(folder / ("g" + std::to_string(f)), std::to_string(d * 100 + f));
    }
    write_text(src / "top", "top");
    ++files;
    time_t when = 1'000'000'000;
    for (const auto& e : stdfs::recursive_directory_iterator(src))
        if (e.is_directory()) set_mtime(e.path(), when += 1000);
    ::chmod((src / "d3" / "s1").c_str(), 0750);

    fs::CopyOptions o;
    o.follow_links = false;
    o.keep_metadata = true;
    std::atomic<std::uint64_t> done{0};
    o.done_files = &done;
    // Onto a fresh target, then merged into the one now there.
    for (const char* round : {"fresh", "merge"}) {
        SCOPED_TRACE(round);
        done = 0;
        EXPECT_EQ(fs::copy_item(sys(src), sys(tmp / "dst"), o), (tmp / "dst").string());
        EXPECT_EQ(done.load(), files);
        std::size_t seen = 0;
        for (const auto& e : stdfs::recursive_directory_iterator(src)) {
            const auto there = tmp / "dst" / stdfs::relative(e.path(), src);
            if (e.is_directory()) {
                struct stat a, b;
                ASSERT_EQ(::stat(e.path().c_str(), &a), 0);
                ASSERT_EQ(::stat(there.c_str(), &b), 0) << there;
                EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec) << there;
                EXPECT_EQ(b.st_mode, a.st_mode) << there;
            } else {
                EXPECT_EQ(read_text(there), read_text(e.path())) << there;
                ++seen;
            }
        }
        EXPECT_EQ(seen, files);
        EXPECT_EQ(std::distance(stdfs::recursive_directory_iterator(tmp / "dst"), {}),
                  std::distance(stdfs::recursive_directory_iterator(src), {}));
    }
}

// Each folder checks the folders on its own way down, whichever thread copies the others.
TEST(ParallelCopy, LinkCyclesAreFoundPerPath) {
    test::TempDir tmp;
    const auto s = tmp / "s";
    for (const char* d : {"a", "b", "c"}) {
        stdfs::create_directories(s / d);
        for (int f = 0; f < 20; ++f)
            write_text(s / d / ("f" + std::to_string(f)), d);
    }
    stdfs::create_symlink("../a", s / "b" / "to_a");
    stdfs::create_symlink("../b", s / "c" / "to_b");
    fs::CopyOptions o; // following links
    fs::copy_item(sys(s), sys(tmp / "d"), o);
    EXPECT_EQ(read_text(tmp / "d" / "b" / "to_a" / "f7"), "a");
    EXPECT_EQ(read_text(tmp / "d" / "c" / "to_b" / "to_a" / "f7"), "a");

    // Up to the source itself: "../.." would reach the folder holding the target too, and
    // then whichever thread comes first finds either the loop or the copy into itself.
    stdfs::create_symlink("..", s / "a" / "up");
    try {
        fs::copy_item(sys(s), sys(tmp / "e"), o);
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), "Too many levels of symbolic links (os error 40)");
    }
}

// The temporary name of a 250-byte name is too long: the folder holding it fails at
// once, while the others are in the middle of big files.
TEST(ParallelCopy, AFailureInOneFolderStopsTheOthersAndIsTheError) {
    test::TempDir tmp;
    const auto s = tmp / "s";
    for (int d = 0; d < 3; ++d) {
        stdfs::create_directories(s / ("big" + std::to_string(d)));
        make_huge(s / ("big" + std::to_string(d)) / "huge");
    }
    stdfs::create_directories(s / "bad");
    write_text(s / "bad" / std::string(250, 'n'), "x");
    std::atomic<std::uint64_t> bytes{0};
    fs::CopyOptions o;
    o.done_bytes = &bytes;
    const auto started = std::chrono::steady_clock::now();
    try {
        fs::copy_item(sys(s), sys(tmp / "d"), o);
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), "File name too long (os error 36)");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_LT(bytes.load(), 1ULL << 30);
    EXPECT_FALSE(has_leftovers(tmp.path()));
}

// A cancel ends every thread within the chunk it is copying; threads are only started
// for folders with several sub-folders, and none outlives the copy.
TEST(ParallelCopy, CancelStopsEveryThreadWithinAChunk) {
    struct Case {
        const char* name;
        std::vector<std::string> huge_files;
        std::size_t extra_threads;
    };
    const Case cases[] = {
        {"four folders", {"a/huge", "b/huge", "c/huge", "d/huge"}, 3},
        {"a chain of lone folders", {"a/b/c/huge"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        for (const auto& f : c.huge_files) {
            stdfs::create_directories((tmp / "s" / f).parent_path());
            make_huge(tmp / "s" / f);
        }
        std::atomic<bool> cancel{false};
        std::atomic<std::uint64_t> bytes{0};
        fs::CopyOptions o;
        o.cancel = &cancel;
        o.done_bytes = &bytes;
        std::size_t most_threads = 0;
        std::uint64_t at_cancel = 0;
        const std::size_t before = thread_count_settled_at(1) + 1; // and the canceller
        std::thread canceller([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // Until every file is under way, or long enough to see threads start.
            while (bytes.load() < c.huge_files.size() * fs::COPY_CHUNK && std::chrono::steady_clock::now() < deadline) {
                most_threads = std::max(most_threads, thread_count() - before);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            most_threads = std::max(most_threads, thread_count() - before);
            cancel.store(true);
            at_cancel = bytes.load();
        });
        EXPECT_THROW(fs::copy_item(sys(tmp / "s"), sys(tmp / "d"), o), fs::CopyCancelled);
        const std::uint64_t after = bytes.load();
        canceller.join();
        EXPECT_EQ(thread_count_settled_at(1), 1u) << "a copying thread outlived the copy";
        EXPECT_EQ(most_threads, c.extra_threads);
        EXPECT_LE(after - at_cancel, c.huge_files.size() * fs::COPY_CHUNK);
        EXPECT_FALSE(has_leftovers(tmp.path()));
    }
}
