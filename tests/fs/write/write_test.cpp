// Writing files: conflicts, replacing, links and the system's errors.
#include "error/app_error.hpp"
#include "fs/write/write.hpp"
#include "support/temp_dir.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace corvila;
namespace stdfs = std::filesystem;
using test::read_text;
using test::write_text;

namespace {

// Tells a replaced file from one written in place. stat follows links, so a symlink gives the
// number of its target.
ino_t inode(const stdfs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
}

// The AppError a write gives; fails the test when it gives none.
AppError write_error(const std::string& path, bool overwrite) {
    // Only an AppError is caught; another exception type would pass through and fail the test by
    // itself.
    try {
        fs::write_file(path, "data", overwrite);
    } catch (const AppError& e) {
        return e;
    }
    ADD_FAILURE() << "no error writing " << path;
    // Reached after the failure is recorded; it merely gives the caller something to compare.
    return AppError::internal("");
}

// Looks at the direct entries of dir and not below them, so it must be given the folder the file
// really lands in. For a write through a link that is the target's folder.
bool no_temp_files(const stdfs::path& dir) {
    for (const auto& entry : stdfs::directory_iterator(dir))
        if (entry.path().filename().string().ends_with(".part")) return false;
    return true;
}

} // namespace

TEST(WriteFile, ConflictsUnlessOverwritingAndThenReplacesTheContent) {
    test::TempDir dir;
    const std::string path = (dir / "x.txt").string();
    write_text(path, "keep me");

    // write_file returns a variant: a taken name is an ordinary result, WriteConflict, and not an
    // exception. Exceptions are left for the errors tested further down.
    auto first = fs::write_file(path, "new", false);
    ASSERT_TRUE(std::holds_alternative<fs::WriteConflict>(first));
    EXPECT_EQ(std::get<fs::WriteConflict>(first).name, "x.txt");
    EXPECT_EQ(read_text(path), "keep me");

    auto second = fs::write_file(path, "new content", true);
    ASSERT_TRUE(std::holds_alternative<fs::FsEntry>(second));
    const auto& entry = std::get<fs::FsEntry>(second);
    EXPECT_EQ(entry.name, "x.txt");
    EXPECT_EQ(entry.path, path);
    EXPECT_FALSE(entry.is_dir);
    EXPECT_EQ(entry.size, 11u);
    EXPECT_TRUE(entry.modified_at);
    EXPECT_EQ(read_text(path), "new content");
    EXPECT_TRUE(no_temp_files(dir.path()));
}

TEST(WriteFile, NewFilesTakeTheWholeBodyEmptyOrBinary) {
    test::TempDir dir;
    // The length is given because the leading NUL would otherwise end the literal and leave an
    // empty string.
    const std::string binary("\0\xFF\r\n", 4);
    for (const bool overwrite : {false, true}) {
        // to_string turns the flag into 0 or 1, so the second round writes empty1 and bytes1 and
        // again starts from names that do not exist. Overwrite must not require something to
        // overwrite.
        const auto empty = dir / ("empty" + std::to_string(overwrite));
        const auto bytes = dir / ("bytes" + std::to_string(overwrite));
        EXPECT_EQ(std::get<fs::FsEntry>(fs::write_file(empty.string(), "", overwrite)).size, 0u);
        EXPECT_EQ(std::get<fs::FsEntry>(fs::write_file(bytes.string(), binary, overwrite)).size, 4u);
        EXPECT_EQ(read_text(bytes), binary);
        // 0666 less the umask, as for any new file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // The umask can be read only by setting it, hence the switch to 0 and straight back above.
        // With a mask of 022 the expected mode is 0644.
        EXPECT_EQ(stdfs::status(empty).permissions(), static_cast<stdfs::perms>(0666 & ~mask));
    }
}

TEST(WriteFile, OverwritingKeepsTheModeAndReplacesTheFileWhole) {
    test::TempDir dir;
    const auto path = dir / "script.sh";
    write_text(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0750), 0);
    // The old file is still there when its replacement is created, so the two cannot share an
    // inode number. A changed number afterwards thus proves a replacement, and the mode has to be
    // carried over to the new file explicitly.
    const ino_t before = inode(path);
    fs::write_file(path.string(), "new", true);
    EXPECT_EQ(read_text(path), "new");
    EXPECT_EQ(stdfs::status(path).permissions(), static_cast<stdfs::perms>(0750));
    EXPECT_NE(inode(path), before) << "a new file renamed into place, never a half-written old one";
}

// The exception to replacing by rename: a new file under the name a would leave b with the old
// content and break the pair. Reading through b and comparing the inodes shows that the link
// survives.
TEST(WriteFile, AFileWithOtherHardLinksIsWrittenInPlace) {
    test::TempDir dir;
    write_text(dir / "a", "old");
    stdfs::create_hard_link(dir / "a", dir / "b");
    fs::write_file((dir / "a").string(), "shared", true);
    EXPECT_EQ(read_text(dir / "b"), "shared");
    EXPECT_EQ(inode(dir / "a"), inode(dir / "b"));
}

TEST(WriteFile, ALinkIsWrittenAtItsTargetAndADanglingOneNeverWithoutOverwrite) {
    test::TempDir dir;
    stdfs::create_directory(dir / "real");
    write_text(dir / "real" / "t.txt", "old");
    // An unusual mode, so that keeping it cannot be confused with a default: a umask of 022 would
    // give a new file 0644.
    ASSERT_EQ(::chmod((dir / "real" / "t.txt").c_str(), 0604), 0);
    stdfs::create_symlink("real/t.txt", dir / "link");
    // The entry describes the path that was asked for, so its name is "link", while the size is
    // that of the 7 bytes now in the target. Renaming over the link itself would have turned it
    // into a regular file and left t.txt old.
    auto written = std::get<fs::FsEntry>(fs::write_file((dir / "link").string(), "through", true));
    EXPECT_EQ(written.name, "link");
    EXPECT_EQ(written.size, 7u);
    EXPECT_TRUE(stdfs::is_symlink(dir / "link"));
    EXPECT_EQ(read_text(dir / "real" / "t.txt"), "through");
    EXPECT_EQ(stdfs::status(dir / "real" / "t.txt").permissions(), static_cast<stdfs::perms>(0604));
    EXPECT_TRUE(no_temp_files(dir / "real"));

    // Following this link finds nothing, yet the name is taken. A check that follows links would
    // miss the conflict and create nowhere.txt through it.
    stdfs::create_symlink("nowhere.txt", dir / "dangling");
    auto refused = fs::write_file((dir / "dangling").string(), "x", false);
    ASSERT_TRUE(std::holds_alternative<fs::WriteConflict>(refused));
    EXPECT_EQ(std::get<fs::WriteConflict>(refused).name, "dangling");
    EXPECT_FALSE(stdfs::exists(dir / "nowhere.txt"));
}

TEST(WriteFile, SystemErrorsBecomeTheirAnswers) {
    test::TempDir dir;
    stdfs::create_directory(dir / "folder");
    struct Case {
        std::string path;
        bool overwrite;
        unsigned status;
        std::string message;
    };
    // A missing parent gives 404 with either flag. A trailing slash asks for a folder, so it is
    // refused whether the name exists or not. The NUL path needs its length of 9, or it would be
    // cut to "/tmp/x" and name a different file.
    const Case cases[] = {
        {(dir / "missing" / "x.txt").string(), false, 404, "No such file or directory (os error 2)"},
        {(dir / "missing" / "x.txt").string(), true, 404, "No such file or directory (os error 2)"},
        {(dir / "folder").string(), true, 500, "Is a directory (os error 21)"},
        {(dir / "folder").string() + "/", true, 500, "Is a directory (os error 21)"},
        {(dir / "new").string() + "/", true, 500, "Is a directory (os error 21)"},
        {std::string("/tmp/x\0/y", 9), true, 500, "file name contained an unexpected NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const AppError e = write_error(c.path, c.overwrite);
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.message(), c.message);
    }
    // The refused "new/" must not leave a file behind under the name without its slash.
    EXPECT_FALSE(stdfs::exists(dir / "new"));
    // Without overwrite a folder is a conflict like any existing name.
    auto folder = fs::write_file((dir / "folder").string(), "x", false);
    EXPECT_EQ(std::get<fs::WriteConflict>(folder).name, "folder");
    EXPECT_EQ(std::get<fs::WriteConflict>(fs::write_file("/", "x", false)).name, "");
}

// Opening a FIFO for writing normally blocks until a reader appears, which would hold the thread
// for good. A non-blocking open fails at once instead with ENXIO, error 6.
TEST(WriteFile, AFifoWithoutReaderDoesNotHoldTheThread) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const AppError e = write_error((dir / "pipe").string(), true);
    EXPECT_EQ(e.message(), "No such device or address (os error 6)");
}

TEST(WriteFile, AnUnprivilegedWriterGets403) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    test::TempDir dir;
    // Privileges are dropped in a child process, so the parent stays root and can still remove the
    // temporary folder. The child reports through its exit code: 2 when the switch of user fails,
    // 3 for a wrong error, 4 when the write succeeds.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The group must change before the user, because an unprivileged uid may no longer set it. The
    // child leaves by _exit so that it runs no destructors, which would include the TempDir it
    // shares with the parent, and does not go on with the remaining tests.
    if (child == 0) {
        // A root-owned 0755 folder refuses uid 65534.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        try {
            fs::write_file((dir / "x").string(), "x", false);
        } catch (const AppError& e) {
            ::_exit(e.status() == 403 && e.message() == "Permission denied (os error 13)" ? 0 : 3);
        }
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The raw status is printed on failure; an exit code of 3 appears there as 768, which is 3 *
    // 256.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FolderName, IsTrimmedAndChecked) {
    struct Case {
        std::string name;
        std::string answer; // the checked name, or the error message
    };
    // Trimming comes before the checks, so " .. " is refused as "..". It covers Unicode white
    // space such as U+00A0, U+2003 and U+3000, but not the zero-width U+200B, and spaces inside a
    // name stay.
    const Case cases[] = {
        {"", "name is required"},
        {"  ", "name is required"},
        {"\t\u00a0\u3000", "name is required"},
        {"/", "invalid folder name"},
        {"a/b", "invalid folder name"},
        {"\\", "invalid folder name"},
        {"a\\b", "invalid folder name"},
        {".", "invalid folder name"},
        {"..", "invalid folder name"},
        {" .. ", "invalid folder name"},
        {".hidden", ".hidden"},
        {"..x", "..x"},
        {"  Photos\u2003", "Photos"},
        {"\u200bzero", "\u200bzero"}, // not white space
        {"a  b", "a  b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One column serves both outcomes. A bad name that is accepted fails the first comparison,
        // since it differs from the error text; a good name that is refused fails on the message.
        try {
            EXPECT_EQ(fs::checked_folder_name(c.name), c.answer);
        } catch (const AppError& e) {
            EXPECT_EQ(e.status(), 400u);
            EXPECT_EQ(e.message(), c.answer);
        }
    }
}

TEST(CreateFolder, MakesOneFolderAndRefusesATakenName) {
    test::TempDir dir;
    // The trailing slash on the parent must not show up doubled in the entry's path.
    const auto entry = fs::create_folder(dir.path().string() + "/", "Photos");
    EXPECT_EQ(entry.name, "Photos");
    EXPECT_EQ(entry.path, (dir / "Photos").string());
    EXPECT_TRUE(entry.is_dir);
    EXPECT_EQ(entry.size, 0u);
    EXPECT_TRUE(stdfs::is_directory(dir / "Photos"));

    // A dangling link takes the name as much as a real folder does, so creation must not depend on
    // whether the link's target exists.
    stdfs::create_symlink("gone", dir / "dangling");
    for (const char* taken : {"Photos", "dangling"}) {
        try {
            fs::create_folder(dir.path().string(), taken);
            // Reached when nothing was thrown. It records the failure and lets the loop go on to
            // the next name.
            ADD_FAILURE() << taken;
        } catch (const AppError& e) {
            EXPECT_EQ(e.status(), 409u);
            EXPECT_EQ(e.message(), "a file or folder with that name already exists");
        }
    }
    // Just one level is created: with the parent missing, the call fails and does not build the
    // whole path.
    try {
        fs::create_folder((dir / "missing").string(), "x");
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_EQ(e.status(), 404u);
        EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
    }
}
