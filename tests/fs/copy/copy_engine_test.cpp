/*
 * Tests the copy code on real files in a temporary folder, through its two ways in. copy_tree
 * reproduces links, times, attributes and FIFOs as they are, while copy_item follows links, keeps
 * mode bits, counts progress in the caller's atomics and can be cancelled or told to claim a free
 * name. The tests build a source, copy it and inspect the result with lstat_of, so that links are
 * seen as links. After failures and cancels they also look for ".part" files and check that the
 * old target still has its content.
 */
#include "error/app_error.hpp"
#include "fs/copy/copy_engine.hpp"
#include "fs/copy/copy_tree.hpp"
#include "support/temp_dir.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace corvila;
namespace stdfs = std::filesystem;
using test::read_text;
using test::write_text;

namespace {

// The seed is fixed, so each run copies the same data. Whole groups of eight bytes are filled and
// a shorter rest stays zero: of 20 bytes, the last 4 are zero.
std::string random_bytes(std::size_t n) {
    std::mt19937_64 random(42);
    std::string out(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

// Does not follow links, so a copied link cannot pass for the file it points to.
struct stat lstat_of(const stdfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

void set_mtime(const stdfs::path& p, time_t sec, long nsec) {
    const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    // AT_SYMLINK_NOFOLLOW stamps a link itself and not its target.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Names of leftover temporary files below `root`.
std::vector<std::string> leftovers(const stdfs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        if (e.path().filename().string().ends_with(".part")) out.push_back(e.path().string());
    return out;
}

// A folder on another file system than the temporary folder, when there is one.
std::optional<stdfs::path> other_device_dir(const stdfs::path& here) {
    // Gives nothing when /dev/shm is missing, lies on the same device, or refuses a new folder.
    // Otherwise the caller owns the new folder and has to remove it.
    struct stat a, b;
    if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return std::nullopt;
    std::string pattern = "/dev/shm/corvila-copy-XXXXXX";
    // mkdtemp writes the chosen name into the string in place of the X characters.
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return stdfs::path(pattern);
}

fs::CopyOptions transfer_options() { return {}; }

} // namespace

TEST(CopyTree, KeepsLinksModesTimesAttributesAndSpecialFiles) {
    test::TempDir tmp;
    const auto src = tmp / "src";
    stdfs::create_directories(src / "sub");
    write_text(src / "sub" / "a.txt", "alpha");
    ::chmod((src / "sub" / "a.txt").c_str(), 0640);
    // Not every file system takes user attributes. Where this fails, the attribute check below is
    // left out.
    const bool xattrs = ::setxattr((src / "sub" / "a.txt").c_str(), "user.tag", "red", 3, 0) == 0;
    stdfs::create_symlink("sub/a.txt", src / "link");
    stdfs::create_symlink("missing", src / "dangling");
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0604), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (src / "sock").c_str(), sizeof addr.sun_path - 1);
    // Binding is what creates the socket file. If it fails, there is nothing to check for it
    // later.
    const bool have_socket = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    set_mtime(src / "sub" / "a.txt", 1'000'000'000, 123456789);
    set_mtime(src / "link", 1'100'000'000, 5);
    ::chmod((src / "sub").c_str(), 0750);
    // Stamped after a.txt was created inside, because adding an entry changes the folder's own
    // time.
    set_mtime(src / "sub", 1'200'000'000, 7);

    fs::copy_tree(fs::SysPath((src).string()), fs::SysPath((tmp / "dst").string()));
    ::close(sock);

    const auto dst = tmp / "dst";
    EXPECT_EQ(read_text(dst / "sub" / "a.txt"), "alpha");
    const auto file = lstat_of(dst / "sub" / "a.txt");
    EXPECT_EQ(file.st_mode & 07777, 0640u);
    EXPECT_EQ(file.st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(file.st_mtim.tv_nsec, 123456789);
    if (xattrs) {
        char value[8] = {};
        EXPECT_EQ(::getxattr((dst / "sub" / "a.txt").c_str(), "user.tag", value, sizeof value), 3);
        EXPECT_STREQ(value, "red");
    }
    // The link must stay a link with its relative text, so that it points inside the copy and not
    // back to the source.
    EXPECT_TRUE(stdfs::is_symlink(dst / "link"));
    EXPECT_EQ(stdfs::read_symlink(dst / "link"), "sub/a.txt");
    EXPECT_EQ(lstat_of(dst / "link").st_mtim.tv_sec, 1'100'000'000);
    EXPECT_EQ(stdfs::read_symlink(dst / "dangling"), "missing");
    const auto pipe = lstat_of(dst / "pipe");
    EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
    EXPECT_EQ(pipe.st_mode & 0777, 0604u);
    if (have_socket) {
        // Sockets are left out of the copy. symlink_status looks at the entry itself.
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dst / "sock")));
    }
    const auto folder = lstat_of(dst / "sub");
    EXPECT_EQ(folder.st_mode & 07777, 0750u);
    // Holds only if the copy sets a folder's time after filling it, since each new entry would
    // move the time again.
    EXPECT_EQ(folder.st_mtim.tv_sec, 1'200'000'000);
    EXPECT_TRUE(leftovers(dst).empty());
}

TEST(CopyEngine, TransferCopyFollowsLinksAndKeepsModeBitsOnly) {
    test::TempDir tmp;
    stdfs::create_directories(tmp / "src" / "inner");
    write_text(tmp / "src" / "inner" / "f", "data");
    ::chmod((tmp / "src" / "inner" / "f").c_str(), 0751);
    stdfs::create_symlink("inner", tmp / "src" / "dirlink");
    stdfs::create_symlink("inner/f", tmp / "src" / "filelink");
    std::atomic<std::uint64_t> bytes{0}, files{0};
    auto o = transfer_options();
    o.done_bytes = &bytes;
    o.done_files = &files;
    // Neither a nor a/b exists yet, so the copy has to make the parents too.
    const auto used = fs::copy_item(fs::SysPath((tmp / "src").string()), fs::SysPath((tmp / "a/b/dst").string()), o);
    EXPECT_EQ(used, (tmp / "a/b/dst").string());
    EXPECT_FALSE(stdfs::is_symlink(tmp / "a/b/dst/dirlink"));
    EXPECT_EQ(read_text(tmp / "a/b/dst/dirlink/f"), "data");
    EXPECT_FALSE(stdfs::is_symlink(tmp / "a/b/dst/filelink"));
    // The link was followed, so the new file has the mode of inner/f.
    EXPECT_EQ(lstat_of(tmp / "a/b/dst/filelink").st_mode & 07777, 0751u);
    // The four bytes of "data" arrive three times, as inner/f, dirlink/f and filelink: 3 x 4 = 12
    // bytes in 3 files.
    EXPECT_EQ(bytes.load(), 12u);
    EXPECT_EQ(files.load(), 3u);
}

TEST(CopyEngine, DataArrivesWholeOnEveryRoute) {
    test::TempDir tmp;
    // Two full chunks and a shorter rest, so the loop has to get past a chunk border and also
    // handle a last partial chunk.
    const std::string big = random_bytes(fs::COPY_CHUNK * 2 + 12345);
    write_text(tmp / "big", big);
    write_text(tmp / "empty", "");
    struct Case {
        std::string name;
        stdfs::path source, target;
    };
    std::vector<Case> cases = {
        {"same file system", tmp / "big", tmp / "copy"},
        {"empty file", tmp / "empty", tmp / "empty-copy"},
        // procfs gives size 0 and copy_file_range copies nothing: plain reads must follow.
        {"procfs", "/proc/self/status", tmp / "status"},
    };
    const auto other = other_device_dir(tmp.path());
    if (other) cases.push_back({"across devices", tmp / "big", *other / "copy"});
    // A destructor does the removal, so the folder outside `tmp` also goes away when a copy
    // throws.
    struct Cleanup {
        std::optional<stdfs::path> dir;
        ~Cleanup() {
            if (dir) stdfs::remove_all(*dir);
        }
    } cleanup{other};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_item(fs::SysPath(c.source.string()), fs::SysPath(c.target.string()), transfer_options());
        if (c.name == "procfs") {
            // The status text can change from one read to the next, so just a field that is bound
            // to be there is checked.
            EXPECT_NE(read_text(c.target).find("Name:"), std::string::npos);
        } else {
            EXPECT_EQ(read_text(c.target), read_text(c.source));
        }
    }
    // Comes last, so the other cases have run before the test is marked as skipped.
    if (!other) GTEST_SKIP() << "no second file system at /dev/shm: the cross-device case did not run";
}

TEST(CopyEngine, CancelMidFileLeavesOldTargetAndNoPartialFile) {
    test::TempDir tmp;
    // Sparse: big enough for many chunks without writing them.
    {
        const int fd = ::open((tmp / "huge").c_str(), O_WRONLY | O_CREAT, 0644);
        // 4 GiB in size with no data written, which leaves time for a cancel in the middle.
        ASSERT_EQ(::ftruncate(fd, 4LL << 30), 0);
        ::close(fd);
    }
    stdfs::create_directories(tmp / "dst");
    write_text(tmp / "dst" / "huge", "keep me");
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> bytes{0};
    auto o = transfer_options();
    o.cancel = &cancel;
    o.done_bytes = &bytes;
    std::thread canceller([&] {
        // Waits for the first counted bytes, so the cancel arrives during the copy and not before
        // it.
        while (bytes.load() == 0)
            std::this_thread::yield();
        cancel.store(true);
    });
    EXPECT_THROW(fs::copy_item(fs::SysPath((tmp / "huge").string()), fs::SysPath((tmp / "dst" / "huge").string()), o),
                 fs::CopyCancelled);
    canceller.join();
    EXPECT_LT(bytes.load(), 4ULL << 30);
    // The old content survives only if the new data goes elsewhere until it is complete.
    EXPECT_EQ(read_text(tmp / "dst" / "huge"), "keep me");
    EXPECT_TRUE(leftovers(tmp.path()).empty());
    EXPECT_EQ(stdfs::file_size(tmp / "huge"), 4ULL << 30);
}

TEST(CopyEngine, LinkCycleFailsWithEloop) {
    test::TempDir tmp;
    stdfs::create_directories(tmp / "s" / "a");
    // ".." is resolved from s/a, so "up" leads back to s. Following it would give s/a/up/a/up and
    // so on without end.
    stdfs::create_symlink("..", tmp / "s" / "a" / "up");
    try {
        fs::copy_item(fs::SysPath((tmp / "s").string()), fs::SysPath((tmp / "d").string()), transfer_options());
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), "Too many levels of symbolic links (os error 40)");
    }
}

TEST(CopyEngine, ClaimedNamesNeverReplaceWhatIsThere) {
    test::TempDir tmp;
    write_text(tmp / "a.txt", "one");
    stdfs::create_directories(tmp / "d");
    write_text(tmp / "d" / "a.txt", "old");
    stdfs::create_directories(tmp / "d" / "f");
    stdfs::create_directories(tmp / "f");
    write_text(tmp / "f" / "x", "x");
    auto o = transfer_options();
    o.claim_name = true;
    const auto target = fs::SysPath((tmp / "d" / "a.txt").string());
    // The number goes before the extension and starts at 2. The next copy finds that name taken as
    // well and gets 3.
    EXPECT_EQ(fs::copy_item(fs::SysPath((tmp / "a.txt").string()), target, o), (tmp / "d" / "a (2).txt").string());
    EXPECT_EQ(fs::copy_item(fs::SysPath((tmp / "a.txt").string()), target, o), (tmp / "d" / "a (3).txt").string());
    // With claim_name a folder is not merged into the existing "f" but gets a name of its own.
    EXPECT_EQ(fs::copy_item(fs::SysPath((tmp / "f").string()), fs::SysPath((tmp / "d" / "f").string()), o),
              (tmp / "d" / "f (2)").string());
    EXPECT_EQ(read_text(tmp / "d" / "a.txt"), "old");
    EXPECT_EQ(read_text(tmp / "d" / "a (3).txt"), "one");
    EXPECT_EQ(read_text(tmp / "d" / "f (2)" / "x"), "x");

    // A failed copy gives its claimed name back.
    EXPECT_THROW(fs::copy_item(fs::SysPath((tmp / "missing.txt").string()), target, o), AppError);
    // 4 would have been the next free number, so a claim that was not undone would show here.
    EXPECT_FALSE(stdfs::exists(tmp / "d" / "a (4).txt"));
}

TEST(CopyEngine, MergesIntoFoldersAndReplacesFiles) {
    test::TempDir tmp;
    stdfs::create_directories(tmp / "s" / "sub");
    write_text(tmp / "s" / "sub" / "new", "new");
    write_text(tmp / "s" / "same", "fresh");
    stdfs::create_directories(tmp / "d" / "sub");
    write_text(tmp / "d" / "sub" / "kept", "kept");
    write_text(tmp / "d" / "same", "stale");
    // Without claim_name an existing folder is merged into: "kept" stays, "new" joins it, and the
    // file "same" is replaced.
    fs::copy_item(fs::SysPath((tmp / "s").string()), fs::SysPath((tmp / "d").string()), transfer_options());
    EXPECT_EQ(read_text(tmp / "d" / "sub" / "kept"), "kept");
    EXPECT_EQ(read_text(tmp / "d" / "sub" / "new"), "new");
    EXPECT_EQ(read_text(tmp / "d" / "same"), "fresh");
}

TEST(CopyPaths, DirectoriesCanonicalFormsAndContainment) {
    test::TempDir tmp;
    EXPECT_EQ(fs::make_directories((tmp / "x/y/z").string()), 0);
    // Folders that already exist count as success. The result is 0 or an errno value.
    EXPECT_EQ(fs::make_directories((tmp / "x/y/z").string()), 0);
    write_text(tmp / "file", "");
    EXPECT_EQ(fs::make_directories((tmp / "file").string()), EEXIST);
    EXPECT_EQ(fs::make_directories((tmp / "file/below").string()), ENOTDIR);

    stdfs::create_symlink(tmp / "x", tmp / "lx");
    // The temporary folder may itself lie behind a link, so the expected paths start from its
    // resolved form.
    const std::string real = stdfs::canonical(tmp.path()).string();
    // With true the last component is resolved too. With false, as in the next check, the parents
    // are resolved but the name "lx" stays.
    EXPECT_EQ(fs::canonical_path((tmp / "lx/y").string(), true), real + "/x/y");
    EXPECT_EQ(fs::canonical_path((tmp / "lx").string(), false), real + "/lx");
    // The part that exists is resolved, and the missing rest is appended unchanged.
    EXPECT_EQ(fs::canonical_path((tmp / "lx/missing/deeper").string(), true), real + "/x/missing/deeper");

    struct Case {
        std::string inner, outer;
        bool below;
    };
    // A shared beginning is not enough: "/a/bc" starts with "/a/b" but is a sibling. The root
    // needs care, because it already ends in the slash that otherwise marks the border.
    const Case cases[] = {{"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
                          {"/a", "/a/b", false},  {"/x", "/", true},        {"/a/b c", "/a/b", false}};
    for (const auto& c : cases)
        EXPECT_EQ(fs::is_same_or_below(c.inner, c.outer), c.below) << c.inner << " " << c.outer;
}

TEST(CopyEngine, AFailureAmongManySmallFilesIsTheCopysError) {
    test::TempDir tmp;
    stdfs::create_directories(tmp / "s");
    for (int i = 0; i < 300; ++i)
        write_text(tmp / "s" / ("f" + std::to_string(i)), "x");
    // A folder stands where the file f150 has to go, so exactly one of the 300 copies must fail.
    stdfs::create_directories(tmp / "d" / "f150");
    write_text(tmp / "d" / "f150" / "inside", "kept");
    std::atomic<std::uint64_t> files{0};
    auto o = transfer_options();
    o.done_files = &files;
    try {
        fs::copy_item(fs::SysPath((tmp / "s").string()), fs::SysPath((tmp / "d").string()), o);
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), "Is a directory (os error 21)");
    }
    // f150 itself can never be counted, so the total stays below 300 however many others were
    // finished.
    EXPECT_LT(files.load(), 300u);
    EXPECT_EQ(read_text(tmp / "d" / "f150" / "inside"), "kept");
    EXPECT_TRUE(leftovers(tmp.path()).empty());

    // And a cancel among them stops the copy.
    std::atomic<bool> cancel{true};
    // Already true before the copy starts, so not even the target folder may appear.
    o.cancel = &cancel;
    EXPECT_THROW(fs::copy_item(fs::SysPath((tmp / "s").string()), fs::SysPath((tmp / "e").string()), o),
                 fs::CopyCancelled);
    EXPECT_FALSE(stdfs::exists(tmp / "e"));
}
