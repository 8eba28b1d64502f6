// The freedesktop.org Trash: info files, names, full paths and other file systems.
#include "error/app_error.hpp"
#include "fs/delete/delete.hpp"
#include "platform/trash/trash.hpp"
#include "support/temp_dir.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

using namespace corvila;
namespace stdfs = std::filesystem;
using test::read_text;
using test::write_text;

namespace {

// Puts the home Trash under data_home. The home folder is one that should not exist, so code that
// wrongly fell back to it would not find a usable Trash there.
trash::Environment env_in(const stdfs::path& data_home) {
    trash::Environment env;
    env.xdg_data_home = data_home.string();
    env.home = "/nonexistent-home";
    env.uid = ::geteuid();
    return env;
}

// The three lines of an info file for `path`, the date matched by its form only.
void expect_info(const stdfs::path& info, const std::string& encoded_path) {
    const std::string text = read_text(info);
    // The path goes into the pattern as literal text: characters such as "." and "(" get a
    // backslash, where "$&" stands for the character matched. So "/a (2).txt" becomes "/a
    // \(2\)\.txt".
    const std::regex form(
        "\\[Trash Info\\]\nPath=" + std::regex_replace(encoded_path, std::regex(R"([.()*+?\[\]{}|^$\\])"), R"(\$&)") +
        "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    // regex_match has to cover the whole text, so an extra line or a missing final newline fails
    // too.
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    struct stat st;
    ASSERT_EQ(::stat(info.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// When f throws nothing, the returned text matches no expected failure, so the comparison at the
// caller fails and shows why.
std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const trash::Failure& failure) {
        return failure.text();
    }
    return "(no failure)";
}

} // namespace

TEST(TrashNames, EncodePathsAndNumberClashes) {
    // Encoding works on UTF-8 bytes, not characters: "Ü" is the two bytes C3 9C and becomes
    // %C3%9C. Slashes stay, and "%" itself becomes %25 so that decoding is unambiguous.
    EXPECT_EQ(trash::encode_trash_path("/a b/Ünï%\"x\".txt"), "/a%20b/%C3%9Cn%C3%AF%25%22x%22.txt");
    EXPECT_EQ(trash::encode_trash_path("/-_.!~*'()az09AZ"), "/-_.!~*'()az09AZ");
    // A byte that is not valid UTF-8 is encoded like any other. A raw newline would end the Path
    // line of the info file early.
    EXPECT_EQ(trash::encode_trash_path(std::string("/\xFF\n", 3)), "/%FF%0A");
    // The number goes before the last dot, so "a.tar.gz" keeps only ".gz" behind it, and "name."
    // keeps its bare dot. A leading dot starts no extension, so ".profile" gets its number at the
    // end.
    const std::pair<const char*, const char*> numbered[] = {
        {"photo.jpg", "photo (2).jpg"}, {"README", "README (2)"},     {"a.tar.gz", "a.tar (2).gz"},
        {"name.", "name (2)."},         {".profile", ".profile (2)"},
    };
    for (const auto& [name, expected] : numbered)
        EXPECT_EQ(trash::numbered_name(name, 2), expected);
}

TEST(TrashFailure, IsWrittenInItsDebugForm) {
    EXPECT_EQ(trash::Failure::os(18).text(), R"(Os { code: 18, description: "Invalid cross-device link" })");
    // Quotes, backslashes and newlines inside the text come out escaped, so a failure stays on one
    // line.
    EXPECT_EQ(trash::Failure::canonicalize_path("/a \"q\"\\\n").text(),
              R"(CanonicalizePath { original: "/a \"q\"\\\n" })");
    EXPECT_EQ(trash::Failure::could_not_access("[Current working directory]").text(),
              R"(CouldNotAccess { target: "[Current working directory]" })");
    EXPECT_EQ(trash::Failure::targeted_root().text(), "TargetedRoot");
    EXPECT_EQ(trash::Failure::unknown("x").text(), R"(Unknown { description: "x" })");
}

TEST(TrashFullPath, ResolvesTheFolderButNeverTheItem) {
    test::TempDir dir;
    const std::string real = stdfs::canonical(dir.path()).string();
    stdfs::create_directory(dir / "sub");
    stdfs::create_directory_symlink("sub", dir / "via");
    stdfs::create_symlink("sub", dir / "item-link");
    // The folder "via" is resolved to sub, but f does not exist: the last name is appended without
    // being looked up.
    EXPECT_EQ(fs::trash_full_path((dir / "via" / "f").string()), real + "/sub/f");
    // Resolving the last name as well would trash the folder behind the link instead of the link.
    EXPECT_EQ(fs::trash_full_path((dir / "item-link").string()), real + "/item-link");
    // A final ".." is dropped rather than followed, so "sub/.." comes back as sub, not as the
    // folder above it.
    EXPECT_EQ(fs::trash_full_path((dir / "sub" / "..").string()), real + "/sub");
    EXPECT_EQ(fs::trash_full_path((dir / "sub").string() + "/"), real + "/sub");
    EXPECT_EQ(failure_of([] { fs::trash_full_path("/"); }), "TargetedRoot");
    // The failure names the folder that could not be resolved, not the item in it.
    EXPECT_EQ(failure_of([&] { fs::trash_full_path((dir / "gone" / "x").string()); }),
              "CanonicalizePath { original: \"" + (dir / "gone").string() + "\" }");

    // The working directory belongs to the whole process, so it is put back below before dir is
    // destroyed; later tests would otherwise run in a removed folder.
    const auto cwd = stdfs::current_path();
    stdfs::current_path(dir / "sub");
    EXPECT_EQ(fs::trash_full_path("rel"), real + "/sub/rel");
    stdfs::current_path(cwd);
}

TEST(HomeTrash, ComesFromTheDataHomeOrHome) {
    trash::Environment env;
    EXPECT_FALSE(trash::home_trash(env));
    env.home = "/home/u";
    EXPECT_EQ(trash::home_trash(env), "/home/u/.local/share/Trash");
    env.xdg_data_home = "relative";
    // A relative data home is ignored, as if it were unset; an absolute one wins over the home
    // folder.
    EXPECT_EQ(trash::home_trash(env), "/home/u/.local/share/Trash");
    env.xdg_data_home = "/data";
    EXPECT_EQ(trash::home_trash(env), "/data/Trash");
}

TEST(HomeTrash, HoldsTheItemAndItsInfoAndNumbersAClash) {
    test::TempDir dir;
    const auto env = env_in(dir / "data");
    const std::string real = stdfs::canonical(dir.path()).string();
    stdfs::create_directories(dir / "one");
    stdfs::create_directories(dir / "two dirs");
    write_text(dir / "one" / "a", "first");
    write_text(dir / "two dirs" / "a", "second");
    stdfs::create_directory(dir / "one" / "folder");
    write_text(dir / "one" / "folder" / "inside", "x");

    // Two items named "a" arrive in one request, so their order decides the names: the first keeps
    // "a", the second becomes "a (2)". The data folder does not exist yet and has to be created on
    // the way.
    fs::delete_items(
        {(dir / "one" / "a").string(), (dir / "two dirs" / "a").string(), (dir / "one" / "folder").string()}, false,
        env);
    const auto trash = dir / "data" / "Trash";
    EXPECT_EQ(read_text(trash / "files" / "a"), "first");
    EXPECT_EQ(read_text(trash / "files" / "a (2)"), "second");
    EXPECT_EQ(read_text(trash / "files" / "folder" / "inside"), "x");
    expect_info(trash / "info" / "a.trashinfo", real + "/one/a");
    // The info file takes the numbered name, while its Path keeps the original one, which is what
    // a restore needs.
    expect_info(trash / "info" / "a (2).trashinfo", real + "/two%20dirs/a");
    expect_info(trash / "info" / "folder.trashinfo", real + "/one/folder");
    EXPECT_FALSE(stdfs::exists(dir / "one" / "a"));
    EXPECT_FALSE(stdfs::exists(dir / "one" / "folder"));
    // The empty name stands for the Trash folder itself, so all three created folders must be open
    // to their owner alone.
    for (const char* sub : {"", "files", "info"})
        EXPECT_EQ(stdfs::status(trash / sub).permissions(), stdfs::perms::owner_all) << sub;
    EXPECT_FALSE(stdfs::exists(trash / "directorysizes"));
}

TEST(HomeTrash, TrashesALinkAsALinkAndSkipsLeftoverNames) {
    test::TempDir dir;
    const auto env = env_in(dir / "data");
    const auto trash = dir / "data" / "Trash";
    stdfs::create_directories(trash / "files");
    // A file without an info file still occupies its name. Checking info files alone would find
    // "l" free, and moving the link there could replace this file.
    write_text(trash / "files" / "l", "left without info");
    stdfs::create_directory(dir / "target");
    stdfs::create_directory_symlink("target", dir / "l");
    fs::delete_items({(dir / "l").string()}, false, env);
    // The link is moved unchanged. Its relative target no longer resolves from the Trash, so this
    // must look at the link itself.
    EXPECT_TRUE(stdfs::is_symlink(trash / "files" / "l (2)"));
    EXPECT_EQ(read_text(trash / "files" / "l"), "left without info");
    EXPECT_FALSE(stdfs::exists(trash / "info" / "l.trashinfo"));
    EXPECT_TRUE(stdfs::exists(dir / "target"));
}

TEST(HomeTrash, FailuresAreAnsweredInTheirWrittenForm) {
    test::TempDir dir;
    write_text(dir / "file", "x");
    // A plain file stands where the data folder should be, so no Trash can be created below it and
    // the system answers with code 20.
    write_text(dir / "data", "not a folder");
    try {
        fs::delete_items({(dir / "file").string()}, false, env_in(dir / "data"));
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_EQ(e.status(), 500u);
        EXPECT_EQ(e.message(), R"(Error during a `trash` operation: Os { code: 20, description: "Not a directory" })");
    }
    EXPECT_TRUE(stdfs::exists(dir / "file"));
}

// A tmpfs of our own as another file system; needs root.
class OtherFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(dir / "mnt");
        if (::mount("corvila-test", (dir / "mnt").c_str(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        // TearDown also runs after a skip in SetUp, so this flag keeps it from unmounting what was
        // never mounted.
        mounted = true;
        // Resolved once, so the paths built from it can be compared directly with the full paths
        // in info files.
        top = stdfs::canonical(dir / "mnt").string();
        write_text(dir / "mnt" / "f.txt", "on tmpfs");
    }
    void TearDown() override {
        // MNT_DETACH takes the mount out of the tree even if it is still in use. This runs before
        // dir is destroyed, so the folder is cleaned up without the tmpfs in it.
        if (mounted) ::umount2((dir / "mnt").c_str(), MNT_DETACH);
    }
    test::TempDir dir;
    bool mounted = false;
    std::string top;
};

TEST_F(OtherFileSystem, GoesToTheMountsOwnTrashNeverIntoHome) {
    const auto env = env_in(dir / "data");
    fs::delete_items({top + "/f.txt"}, false, env);
    const std::string own = top + "/.Trash-" + std::to_string(::geteuid());
    EXPECT_EQ(read_text(own + "/files/f.txt"), "on tmpfs");
    // Path holds the full path here too, not one relative to the mount.
    expect_info(own + "/info/f.txt.trashinfo", top + "/f.txt");
    EXPECT_EQ(stdfs::status(own).permissions(), stdfs::perms::owner_all);
    EXPECT_FALSE(stdfs::exists(dir / "data" / "Trash" / "files" / "f.txt"));
}

TEST_F(OtherFileSystem, UsesTheSharedTrashOnlyWhenSticky) {
    const auto env = env_in(dir / "data");
    const std::string uid = std::to_string(::geteuid());
    // The mode is set with chmod afterwards because create_directory is subject to the umask. The
    // first round has no sticky bit and falls back to .Trash-uid; the second, with 01777, uses a
    // folder named after the uid inside .Trash.
    stdfs::create_directory(top + "/.Trash");
    ::chmod((top + "/.Trash").c_str(), 0777);
    fs::delete_items({top + "/f.txt"}, false, env);
    EXPECT_TRUE(stdfs::exists(top + "/.Trash-" + uid + "/files/f.txt")) << "not sticky: not used";

    ::chmod((top + "/.Trash").c_str(), 01777);
    write_text(top + "/g.txt", "x");
    fs::delete_items({top + "/g.txt"}, false, env);
    EXPECT_TRUE(stdfs::exists(top + "/.Trash/" + uid + "/files/g.txt"));
    EXPECT_EQ(stdfs::status(top + "/.Trash/" + uid).permissions(), stdfs::perms::owner_all);
}

TEST_F(OtherFileSystem, FailsWithoutATrashOfItsOwnAndLeavesTheItem) {
    const auto env = env_in(dir / "data");
    stdfs::create_directory(dir / "elsewhere");
    // The mount's own Trash is a link to a folder on another file system and must not be followed.
    // The home Trash is then tried, but moving the item there would cross file systems, which
    // gives code 18.
    stdfs::create_directory_symlink(dir / "elsewhere", top + "/.Trash-" + std::to_string(::geteuid()));
    try {
        fs::delete_items({top + "/f.txt"}, false, env);
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(),
                  R"(Error during a `trash` operation: Os { code: 18, description: "Invalid cross-device link" })");
    }
    EXPECT_EQ(read_text(top + "/f.txt"), "on tmpfs");
    EXPECT_TRUE(stdfs::is_empty(dir / "elsewhere"));
    // is_empty throws for a missing folder, so this also shows that the home Trash was set up, and
    // that the info file written for the failed move was taken back.
    EXPECT_TRUE(stdfs::is_empty(dir / "data" / "Trash" / "info"));
}
