/*
 * Exercises copying and moving on real files, from planning to the background job. plan_transfer
 * turns a request into source and target pairs or a list of conflicts; transfer_items_blocking
 * works through the pairs and keeps its counters in a Transfer, through which it can also be
 * cancelled; run_transfer adds the metadata follow-up and the removal from the registry. Most
 * cases check what is left on disk after a refusal, a cancellation or a kill, since neither source
 * nor old target may be lost.
 */
#include "error/app_error.hpp"
#include "fs/transfer/job.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace corvila;
using namespace corvila::transfer;
namespace stdfs = std::filesystem;
using test::read_text;
using test::write_text;

namespace {

// An unfinished copy carries the suffix ".part", so an empty list means that nothing half-written
// was left anywhere below `root`.
std::vector<std::string> leftovers(const stdfs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        if (e.path().filename().string().ends_with(".part")) out.push_back(e.path().string());
    return out;
}

// A folder on another file system than `here` (the tmpfs at /dev/shm), removed at the end.
class OtherDevice {
public:
    // path_ stays empty when either stat fails, when both places are on one device or when no
    // folder can be made; usable() then tells the test to skip itself.
    explicit OtherDevice(const stdfs::path& here) {
        struct stat a, b;
        // Different device numbers are what makes rename() fail between the two places and forces
        // the copy that these tests are about.
        if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return;
        // mkdtemp writes the final name over the X's in this buffer, so the path is taken from it
        // only after success.
        std::string pattern = "/dev/shm/corvila-transfer-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~OtherDevice() {
        if (!path_.empty()) stdfs::remove_all(path_);
    }
    bool usable() const { return !path_.empty(); }
    stdfs::path operator/(const stdfs::path& p) const { return path_ / p; }
    const stdfs::path& path() const { return path_; }

private:
    stdfs::path path_;
};

std::string s(const stdfs::path& p) { return p.string(); }

// The order of the flags differs from the function called: there `convert` comes before `move`,
// here it comes last and is off by default.
ItemsResult run_items(const std::vector<TransferPair>& pairs, std::optional<std::string> on_conflict, bool move,
                      Transfer& t, bool convert = false) {
    return transfer_items_blocking(pairs, on_conflict, convert, move, t);
}

// Conflicts are part of a normal answer, so a plan that has some also gives "no error".
std::string plan_error(const TransferRequest& r) {
    try {
        plan_transfer(r);
    } catch (const AppError& e) {
        return std::to_string(e.status()) + " " + e.message();
    }
    return "no error";
}

} // namespace

TEST(TransferPlan, TargetsConflictsAndRefusals) {
    test::TempDir tmp;
    const auto dst = tmp / "dst";
    stdfs::create_directories(dst);
    write_text(dst / "a.txt", "");
    write_text(dst / "b", "");
    stdfs::create_symlink("nowhere", dst / "dangling");
    const std::string d = s(dst);

    // Conflicts: plan order, duplicates kept, a dangling link is free.
    TransferRequest r{{"/x/b", "/y/a.txt", "/z/a.txt", "/w/dangling", "/v/free"}, d, std::nullopt, std::nullopt, false};
    // With no mode set, existing targets are reported and no pair is planned, not even for the
    // names that are free.
    auto plan = plan_transfer(r);
    EXPECT_EQ(plan.conflicts, (std::vector<std::string>{"b", "a.txt", "a.txt"}));
    EXPECT_TRUE(plan.pairs.empty());
    // With a mode given, the same five sources all become pairs, including the two that share the
    // target a.txt.
    r.on_conflict = "overwrite";
    plan = plan_transfer(r);
    EXPECT_TRUE(plan.conflicts.empty());
    ASSERT_EQ(plan.pairs.size(), 5u);
    EXPECT_EQ(plan.pairs[1], (TransferPair{"/y/a.txt", d + "/a.txt"}));

    struct Case {
        TransferRequest request;
        std::string target; // of the single pair
    };
    // Conversion replaces what follows the last dot: "scan.old.png" becomes "scan.old.jpg". A name
    // that already ends in ".JPG" keeps its spelling, and a given name wins over the conversion,
    // so "given.png" stays. A slash at the end of the source or the destination leaves no trace in
    // the target.
    const Case targets[] = {
        {{{"/p/IMG_1.HEIC"}, d, "x", std::nullopt, true}, d + "/IMG_1.jpg"},
        {{{"/p/scan.old.png"}, d, "x", std::nullopt, true}, d + "/scan.old.jpg"},
        {{{"/p/photo.JPG"}, d, "x", std::nullopt, true}, d + "/photo.JPG"},
        {{{"/p/IMG_1.HEIC"}, d, "x", std::nullopt, false}, d + "/IMG_1.HEIC"},
        {{{"/p/a.png"}, d, "rename", "given.png", true}, d + "/given.png"},
        {{{"/p/dir/"}, d + "/", "x", std::nullopt, false}, d + "/dir"},
    };
    for (const auto& c : targets) {
        plan = plan_transfer(c.request);
        // Stops here on a wrong count, because the next line reads the first pair.
        ASSERT_EQ(plan.pairs.size(), 1u);
        EXPECT_EQ(plan.pairs[0].target, c.target);
    }
    // rename_to with two sources is ignored, unchecked.
    plan = plan_transfer({{"/p/one", "/q/two"}, d, "rename", "../x", false});
    EXPECT_EQ(plan.pairs[1].target, d + "/two");

    struct Refusal {
        TransferRequest request;
        std::string error;
    };
    // One bad source refuses the whole request, as "rel" does in second place. An empty new name
    // is an error and not the same as none given. In the last row "b" is a file, so the folder "c"
    // cannot be made below it and the system's error 20 comes through.
    const Refusal refusals[] = {
        {{{"/p/a"}, "", std::nullopt, std::nullopt, false}, "400 invalid destination path: "},
        {{{"/p/a"}, "rel/dst", std::nullopt, std::nullopt, false}, "400 invalid destination path: rel/dst"},
        {{{"/p/a", "rel"}, d, std::nullopt, std::nullopt, false}, "400 invalid source path: rel"},
        {{{"/"}, d, std::nullopt, std::nullopt, false}, "400 invalid source path: /"},
        {{{"/p/.."}, d, std::nullopt, std::nullopt, false}, "400 invalid source path: /p/.."},
        {{{"/p/a"}, d, "rename", "../x", false}, "400 invalid name"},
        {{{"/p/a"}, d, "rename", "", false}, "400 invalid name"},
        {{{"/p/a"}, d, "rename", "a\\b", false}, "400 invalid name"},
        {{{"/p/a"}, d, "rename", "..", false}, "400 invalid name"},
        {{{"/p/a"}, s(dst / "b" / "c"), std::nullopt, std::nullopt, false}, "500 Not a directory (os error 20)"},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(plan_error(c.request), c.error) << c.request.destination;

    // The destination is made first, whatever the answer.
    EXPECT_EQ(plan_error({{"rel"}, s(tmp / "made/first"), std::nullopt, std::nullopt, false}),
              "400 invalid source path: rel");
    EXPECT_TRUE(stdfs::is_directory(tmp / "made/first"));
}

TEST(TransferItems, RefusesOntoOrIntoItselfAndLinkCycles) {
    test::TempDir tmp;
    const auto d = tmp / "d";
    stdfs::create_directories(d / "s1" / "sub");
    write_text(d / "a.txt", "keep me");
    write_text(d / "s1" / "f", "f");
    stdfs::create_directories(tmp / "cyc" / "in");
    // The link leads from "in" back to "cyc", so a copy that follows links would go round in
    // cyc/in/up/in/up without end.
    stdfs::create_symlink("..", tmp / "cyc" / "in" / "up");
    struct Case {
        std::vector<TransferPair> pairs;
        bool move;
        std::string error;
    };
    // The first four rows aim at the source itself or at a place inside it. In the last row the
    // first item fails, and the valid second one must then not be started, which is why "later" is
    // looked for below.
    const Case cases[] = {
        {{{s(d / "a.txt"), s(d / "a.txt")}}, false, "cannot copy " + s(d / "a.txt") + " into itself"},
        {{{s(d / "s1"), s(d / "s1" / "sub" / "s1")}}, false, "cannot copy " + s(d / "s1") + " into itself"},
        {{{s(d / "s1"), s(d / "s1" / "sub" / "s1")}}, true, "cannot move " + s(d / "s1") + " into itself"},
        {{{s(d / "a.txt"), s(d / "a.txt")}}, true, "cannot move " + s(d / "a.txt") + " into itself"},
        {{{s(tmp / "cyc"), s(tmp / "out")}}, false, "Too many levels of symbolic links (os error 40)"},
        {{{s(tmp / "missing"), s(tmp / "x")}, {s(d / "a.txt"), s(tmp / "later")}},
         false,
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        Transfer t(c.move ? TransferKind::Move : TransferKind::Copy);
        // Overwriting is allowed here, so no conflict mode stands between a.txt and its own
        // replacement.
        const auto result = run_items(c.pairs, "overwrite", c.move, t);
        EXPECT_EQ(result.outcome, Outcome::Failed);
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(result.finished.empty());
    }
    // Opening the target for writing would have emptied the source, since both are one file.
    EXPECT_EQ(read_text(d / "a.txt"), "keep me");
    EXPECT_FALSE(stdfs::exists(d / "s1" / "sub" / "s1"));
    EXPECT_EQ(read_text(d / "s1" / "f"), "f");
    EXPECT_FALSE(stdfs::exists(tmp / "later"));
}

TEST(TransferItems, AutoRenameTakesTheNextFreeNameAtItemTime) {
    test::TempDir tmp;
    stdfs::create_directories(tmp / "x");
    stdfs::create_directories(tmp / "y");
    stdfs::create_directories(tmp / "d");
    write_text(tmp / "x" / "a.txt", "x");
    write_text(tmp / "y" / "a.txt", "y");
    write_text(tmp / "d" / "a.txt", "old");
    // The copy has to come first, because the move takes the two sources away.
    for (const bool move : {false, true}) {
        const auto dst = tmp / (move ? "m" : "c");
        stdfs::create_directories(dst);
        write_text(dst / "a.txt", "old");
        Transfer t(move ? TransferKind::Move : TransferKind::Copy);
        // Both pairs ask for the same taken name. The free name is looked for when an item's turn
        // comes, so the second sees the "a (2).txt" made by the first and gets "a (3).txt".
        const auto result =
            run_items({{s(tmp / "x" / "a.txt"), s(dst / "a.txt")}, {s(tmp / "y" / "a.txt"), s(dst / "a.txt")}},
                      "auto_rename", move, t);
        ASSERT_EQ(result.outcome, Outcome::Completed) << result.error;
        ASSERT_EQ(result.finished.size(), 2u);
        EXPECT_EQ(result.finished[0].target, s(dst / "a (2).txt"));
        EXPECT_EQ(result.finished[1].target, s(dst / "a (3).txt"));
        EXPECT_EQ(read_text(dst / "a.txt"), "old");
        EXPECT_EQ(read_text(dst / "a (2).txt"), "x");
        EXPECT_EQ(read_text(dst / "a (3).txt"), "y");
        EXPECT_EQ(t.done_files.load(), 2u);
        if (!move) continue;
        EXPECT_FALSE(stdfs::exists(tmp / "x" / "a.txt"));
    }
}

TEST(TransferItems, FifoSourceNeverHangs) {
    test::TempDir tmp;
    // Opening a FIFO for reading blocks until something opens it for writing, so reading it like a
    // file would never return.
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);
    Transfer t(TransferKind::Copy);
    // The copy runs on a thread of its own, so that the wait below can give up after five seconds
    // and report the hang.
    auto done = std::async(std::launch::async, [&] {
        return run_items({{s(tmp / "pipe"), s(tmp / "d" / "pipe")}}, "x", false, t);
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the copy hangs on the FIFO";
    EXPECT_EQ(done.get().outcome, Outcome::Completed);
    struct stat st;
    // lstat looks at the new item without opening it; the result has to be a FIFO again and not an
    // empty file.
    ASSERT_EQ(::lstat((tmp / "d" / "pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(TransferItems, CancelMidFileLeavesNoPartialFileAndTheOldTarget) {
    test::TempDir tmp;
    {
        const int fd = ::open((tmp / "huge").c_str(), O_WRONLY | O_CREAT, 0644);
        // 8LL << 30 is 8 GiB. The file is one large hole, so it needs next to no disk space yet is
        // long enough to be interrupted part-way.
        ASSERT_EQ(::ftruncate(fd, 8LL << 30), 0);
        ::close(fd);
    }
    stdfs::create_directories(tmp / "d");
    write_text(tmp / "d" / "huge", "keep me");
    Transfer t(TransferKind::Copy);
    // Waits until the first bytes are counted, so that the flag is raised inside the file and not
    // before the copy begins.
    std::thread canceller([&] {
        while (t.done_bytes.load() == 0)
            std::this_thread::yield();
        t.cancel.store(true);
    });
    const auto result = run_items({{s(tmp / "huge"), s(tmp / "d" / "huge")}}, "overwrite", false, t);
    canceller.join();
    EXPECT_EQ(result.outcome, Outcome::Cancelled);
    EXPECT_TRUE(result.finished.empty());
    // The old target survives because the new contents gather under another name until they are
    // complete.
    EXPECT_EQ(read_text(tmp / "d" / "huge"), "keep me");
    EXPECT_TRUE(leftovers(tmp.path()).empty());
    EXPECT_EQ(stdfs::file_size(tmp / "huge"), 8ULL << 30);

    // A move by renaming does not look at the flag.
    write_text(tmp / "m", "m");
    // `t` still has its cancel flag set from the copy above, and the move completes all the same.
    const auto moved = run_items({{s(tmp / "m"), s(tmp / "d" / "m")}}, "overwrite", true, t);
    EXPECT_EQ(moved.outcome, Outcome::Completed);
    EXPECT_EQ(read_text(tmp / "d" / "m"), "m");
}

TEST(TransferItems, MoveAcrossDevicesKeepsTimesAndLinksThenRemovesTheSource) {
    test::TempDir tmp;
    OtherDevice other(tmp.path());
    if (!other.usable()) GTEST_SKIP() << "no second file system at /dev/shm";
    const auto src = tmp / "tree";
    stdfs::create_directories(src / "sub");
    write_text(src / "sub" / "f", "contents");
    ::chmod((src / "sub" / "f").c_str(), 0604);
    stdfs::create_symlink("sub/f", src / "link");
    // The first entry is the access time, the second the modification time. The 222 ns reveal a
    // copy that keeps whole seconds only.
    const struct timespec times[2] = {{1'000'000'000, 111}, {1'000'000'000, 222}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src / "sub" / "f").c_str(), times, 0), 0);
    // Set after the file inside exists, since creating an entry changes the folder's own time. The
    // move faces the same order: a folder's time has to be set after the folder has been filled.
    ASSERT_EQ(::utimensat(AT_FDCWD, (src / "sub").c_str(), times, 0), 0);

    Transfer t(TransferKind::Move);
    const auto result = run_items({{s(src), s(other / "tree")}}, std::nullopt, true, t);
    ASSERT_EQ(result.outcome, Outcome::Completed) << result.error;
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(src)));
    struct stat st;
    ASSERT_EQ(::stat((other / "tree" / "sub" / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 222);
    // 0604 is not a mode that a newly created file would get by default, so it has to come from
    // the source.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    ASSERT_EQ(::stat((other / "tree" / "sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_nsec, 222);
    // The link arrives as a link with its relative text unchanged, so it points into the new tree.
    EXPECT_EQ(stdfs::read_symlink(other / "tree" / "link"), "sub/f");
    // The file and the link are counted; the folders "tree" and "sub" are not.
    EXPECT_EQ(t.done_files.load(), 2u);
}

TEST(TransferItems, MergeFallbackMergesAndAFailedOneKeepsTheSource) {
    test::TempDir tmp;
    // Onto a folder that is not empty: the rename fails, the source merges in.
    stdfs::create_directories(tmp / "s" / "sub");
    write_text(tmp / "s" / "sub" / "new", "new");
    stdfs::create_directories(tmp / "d" / "s" / "sub");
    write_text(tmp / "d" / "s" / "sub" / "old", "old");
    Transfer t(TransferKind::Move);
    // rename() refuses a target folder that has contents. The move then copies into it, which adds
    // "new" beside "old", and removes the source afterwards.
    auto result = run_items({{s(tmp / "s"), s(tmp / "d" / "s")}}, "overwrite", true, t);
    ASSERT_EQ(result.outcome, Outcome::Completed) << result.error;
    EXPECT_EQ(read_text(tmp / "d" / "s" / "sub" / "new"), "new");
    EXPECT_EQ(read_text(tmp / "d" / "s" / "sub" / "old"), "old");
    EXPECT_FALSE(stdfs::exists(tmp / "s"));

    // A merge that cannot finish (a file where the source has a folder) removes nothing.
    stdfs::create_directories(tmp / "s2" / "x");
    write_text(tmp / "s2" / "x" / "f", "f");
    write_text(tmp / "s2" / "y", "y");
    stdfs::create_directories(tmp / "d2" / "s2");
    // In the target "x" is a file, in the source a folder, so this entry cannot be merged.
    write_text(tmp / "d2" / "s2" / "x", "a file");
    result = run_items({{s(tmp / "s2"), s(tmp / "d2" / "s2")}}, "overwrite", true, t);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(read_text(tmp / "s2" / "x" / "f"), "f");
    // "y" has no obstacle and may have been copied before "x" failed. It must still be in the
    // source, so removal waits for the whole merge and is not done entry by entry.
    EXPECT_EQ(read_text(tmp / "s2" / "y"), "y");

    // Other rename failures are the item's error, with no copy.
    stdfs::create_directories(tmp / "folder");
    write_text(tmp / "file", "file");
    result = run_items({{s(tmp / "file"), s(tmp / "folder")}}, "overwrite", true, t);
    // Error 21 comes from rename() itself, which cannot put a file in the place of a folder.
    EXPECT_EQ(result.error, "Is a directory (os error 21)");
    EXPECT_EQ(read_text(tmp / "file"), "file");
}

// A move across devices killed half-way leaves the source whole: it goes only after the
// copy is complete and synced.
TEST(TransferItems, KilledCrossDeviceMoveLosesNothing) {
    test::TempDir tmp;
    OtherDevice other(tmp.path());
    if (!other.usable()) GTEST_SKIP() << "no second file system at /dev/shm";
    const auto source = tmp / "big";
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT, 0644);
        // Four real bytes at the start let the final check look at contents as well as size; the
        // rest, up to 4 GiB, is a hole.
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::ftruncate(fd, 4LL << 30), 0);
        ::close(fd);
    }
    // The move runs in a child process because SIGKILL ends it with no chance to clean up, as a
    // crash would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit, which runs no destructors. Its copies of `tmp` and `other` would
    // otherwise delete the folders that the parent still examines.
    if (child == 0) {
        Transfer t(TransferKind::Move);
        transfer_items_blocking({{s(source), s(other / "big")}}, std::nullopt, false, true, t);
        ::_exit(0);
    }
    // Kill once the copy is under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool copying = false;
    // Watches the other device for a ".part" file larger than 64u << 20, that is 64 MiB. By then
    // the copy is well under way, with most of the 4 GiB still to go. The deadline ends the loop
    // if no such file appears.
    while (!copying && std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : stdfs::directory_iterator(other.path()))
            if (e.path().filename().string().ends_with(".part") && stdfs::file_size(e.path()) > (64u << 20))
                copying = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked after waitpid, so a failure here leaves no child behind.
    ASSERT_TRUE(copying) << "the copy never started";
    // False when the child ended by itself before the signal, in which case the checks below would
    // say nothing about an interrupted move.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the move ended before it was killed";
    EXPECT_EQ(stdfs::file_size(source), 4ULL << 30);
    char head[4] = {};
    std::ifstream(source, std::ios::binary).read(head, 4);
    EXPECT_EQ(std::string(head, 4), "head");
    EXPECT_FALSE(stdfs::exists(other / "big")) << "a partial file under the final name";
}

TEST(TransferItems, ConvertsImagesToJpeg) {
    test::TempDir tmp;
    ASSERT_EQ(VIPS_INIT("test"), 0);
    VipsImage* image = nullptr;
    // With four bands the PNG has an alpha channel, which JPEG cannot store, so the conversion has
    // to deal with it.
    ASSERT_EQ(vips_black(&image, 8, 8, "bands", 4, nullptr), 0);
    ASSERT_EQ(vips_pngsave(image, (tmp / "pic.PNG").c_str(), nullptr), 0);
    // Whether HEVC can be encoded depends on how the installed libraries were built, so a failure
    // is remembered here and does not fail the test.
    const bool heif = vips_heifsave(image, (tmp / "pic.heic").c_str(), "compression",
                                    VIPS_FOREIGN_HEIF_COMPRESSION_HEVC, nullptr) == 0;
    // Empties the error buffer of libvips, which keeps messages until they are cleared, so a
    // failed HEIF attempt does not show up in later errors.
    vips_error_clear();
    g_object_unref(image);
    stdfs::create_directories(tmp / "folder.png");

    std::vector<TransferPair> pairs = {{s(tmp / "pic.PNG"), s(tmp / "out" / "pic.jpg")}};
    if (heif) pairs.push_back({s(tmp / "pic.heic"), s(tmp / "out" / "pic2.jpg")});
    Transfer t(TransferKind::Copy);
    auto result = run_items(pairs, std::nullopt, false, t, true);
    ASSERT_EQ(result.outcome, Outcome::Completed) << result.error;
    // FF D8 FF are the first bytes of a JPEG file, so this looks at the real format and not at the
    // suffix.
    for (const auto& pair : pairs)
        EXPECT_EQ(read_text(pair.target).substr(0, 3), "\xFF\xD8\xFF") << pair.target;
    EXPECT_EQ(t.done_files.load(), pairs.size());
    // Progress is counted in bytes of the sources, not of the JPEG files written.
    EXPECT_EQ(t.done_bytes.load(), stdfs::file_size(tmp / "pic.PNG") + (heif ? stdfs::file_size(tmp / "pic.heic") : 0));

    // Neither a folder nor an empty file reaches the decoder (which aborts on an empty one).
    write_text(tmp / "empty.png", "");
    // `t` is used again here, so its counters had to be compared before this loop.
    for (const char* name : {"folder.png", "empty.png"}) {
        result = run_items({{s(tmp / name), s(tmp / "out" / "x.jpg")}}, std::nullopt, false, t, true);
        EXPECT_EQ(result.error, "sips failed to convert " + s(tmp / name) + " to JPEG");
    }
    EXPECT_TRUE(leftovers(tmp.path()).empty());
    // Comes last, so the PNG checks have run even where the test is then reported as skipped.
    if (!heif) GTEST_SKIP() << "no HEIF encoder: only PNG was converted";
}

TEST(TransferJob, LifecycleFromRegistrationToRemoval) {
    test::TempDir tmp;
    write_text(tmp / "a", "12345");
    auto registry = std::make_shared<Registry>();
    // Without a pool there is no metadata to update. The 100 ms are how long a finished transfer
    // can still be found in the registry.
    TransferContext context{registry, nullptr, std::chrono::milliseconds(100)};
    nlohmann::ordered_json first, last;
    bool removed = false;
    TransferRequest request;
    request.sources = {s(tmp / "a")};
    request.destination = s(tmp / "d");
    // The closure is a temporary that lives until this whole statement ends, so its captured
    // references stay valid while the coroutine runs.
    test::run([&]() -> awaitable<void> {
        const auto started = co_await begin_transfer(context, request, TransferKind::Copy);
        const auto t = find_transfer(*registry, started.transfer_id);
        // Taken with no co_await after begin_transfer has returned; the expected totals are still
        // zero, so counting belongs to the job and not to the start.
        first = nlohmann::ordered_json::parse(t->snapshot_json(started.transfer_id));
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Waits on a timer instead of sleeping, which keeps the executor free to run other work
        // between two looks.
        while (t->status() == TransferStatus::Running) {
            timer.expires_after(std::chrono::milliseconds(2));
            co_await timer.async_wait(use_awaitable);
        }
        // The id in the text comes from the argument, hence "x" in the expected answer. The
        // transfer has just ended and is still registered, so the pointer can be used.
        last = nlohmann::ordered_json::parse(find_transfer(*registry, started.transfer_id)->snapshot_json("x"));
        // 300 ms is well past the 100 ms for which the finished transfer is kept.
        timer.expires_after(std::chrono::milliseconds(300));
        co_await timer.async_wait(use_awaitable);
        removed = find_transfer(*registry, started.transfer_id) == nullptr;
    }());
    // The id is not known beforehand, so it is taken from the answer itself. Comparing the dumped
    // text checks the order of the members along with their values.
    EXPECT_EQ(first.dump(), nlohmann::ordered_json({{"id", first["id"]},
                                                    {"kind", "copy"},
                                                    {"status", "running"},
                                                    {"total_bytes", 0},
                                                    {"done_bytes", 0},
                                                    {"total_files", 0},
                                                    {"done_files", 0},
                                                    {"error", nullptr}})
                                .dump());
    EXPECT_EQ(
        last.dump(),
        R"({"id":"x","kind":"copy","status":"done","total_bytes":5,"done_bytes":5,"total_files":1,"done_files":1,"error":null})");
    EXPECT_TRUE(removed);
}

TEST(TransferJob, FailedFollowUpIsOneLineAndLeavesTheStatus) {
    test::TempDir tmp;
    write_text(tmp / "a", "a");
    // A database without the metadata tables: every follow-up fails.
    auto pool = test::run(db::Pool::open(tmp / "empty.db"));
    auto registry = std::make_shared<Registry>();
    auto t = std::make_shared<Transfer>(TransferKind::Copy);
    // run_transfer is called directly here, so the entry is made by hand. Without it the last
    // check would find nothing and prove no removal.
    register_transfer(*registry, "id", t);
    TransferJob job;
    // With a delay of zero the entry is already gone when run_transfer returns.
    job.context = {registry, pool, std::chrono::milliseconds(0)};
    job.id = "id";
    job.transfer = t;
    job.pairs = {{s(tmp / "a"), s(tmp / "d" / "a")}};
    // The failed follow-up shows on stderr alone: the copy has succeeded, so the status is Done.
    testing::internal::CaptureStderr();
    test::run(run_transfer(std::move(job)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t->status(), TransferStatus::Done);
    const std::string prefix =
        "metadata path update failed for " + s(tmp / "a") + " -> " + s(tmp / "d" / "a") + ": Internal(\"";
    // Only the beginning is compared, as the rest of the line is the database's own message.
    EXPECT_EQ(err.substr(0, prefix.size()), prefix) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(find_transfer(*registry, "id"), nullptr);
}

TEST(TransferJob, StaysRunningWhileTheMetadataFollows) {
    test::TempDir tmp;
    write_text(tmp / "a", "a");
    db::PoolOptions options;
    // With a single connection, holding it is enough to keep all other users of the pool waiting.
    options.max_connections = 1;
    auto pool = test::run(db::Pool::open(tmp / "m.db", options));
    auto registry = std::make_shared<Registry>();
    auto t = std::make_shared<Transfer>(TransferKind::Copy);
    TransferJob job;
    job.context = {registry, pool, std::chrono::milliseconds(0)};
    job.id = "id";
    job.transfer = t;
    job.pairs = {{s(tmp / "a"), s(tmp / "d" / "a")}};

    // The pool's only connection is held, so the follow-up waits for it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    asio::io_context io;
    // Spawned before the transfer, so that it is the first to ask for the connection.
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            co_await pool->with([&](db::Connection&) {
                holding = true;
                // Blocks inside the callback, and so keeps the connection, until the promise is
                // fulfilled below.
                released.wait();
            });
        },
        asio::detached);
    asio::co_spawn(io, run_transfer(std::move(job)), asio::detached);
    // The coroutines run on this thread, which leaves the test's own thread free to watch the
    // status and to release the connection.
    std::thread runner([&] { io.run(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Goes on once the connection is held and the file has been copied, or after five seconds; the
    // checks below then show which of the two it was.
    while ((!holding || t->done_files.load() == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives a status that changes too early, right after the copy, time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(t->done_files.load(), 1u);
    EXPECT_EQ(t->status(), TransferStatus::Running);
    // This database has no metadata tables either, so the follow-up fails and prints a line. It is
    // captured and dropped to keep it out of the test output.
    testing::internal::CaptureStderr();
    // Must come before join(): the runner cannot finish while the callback is still waiting.
    release.set_value();
    runner.join();
    testing::internal::GetCapturedStderr();
    // io.run() returns when both coroutines have ended, so after the join this status is the final
    // one.
    EXPECT_EQ(t->status(), TransferStatus::Done);
}
