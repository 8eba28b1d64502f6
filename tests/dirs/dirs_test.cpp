/*
 * Checks how the application's data, config and cache folders are resolved from the environment,
 * and how folders are created with mode 0700. The resolution cases pass app_dir a lookup over a
 * map, so the variables of the test process play no part. The creation tests work on real folders
 * in a temporary directory and read the modes back with stat, under a umask that the fixture sets
 * and puts back.
 */
#include "platform/dirs/dirs.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

namespace corvila::dirs {
namespace {

namespace fs = std::filesystem;

struct ResolveCase {
    AppDir kind;
    std::map<std::string, std::string> env;
    // Empty when no folder can be resolved from env.
    std::optional<fs::path> expected;
};

// GoogleTest finds this by its name and argument type and uses it to print a failing case. Values
// are quoted so that an empty variable can be told from one that is not set.
void PrintTo(const ResolveCase& c, std::ostream* os) {
    *os << "kind " << int(c.kind);
    for (const auto& [name, value] : c.env)
        *os << ' ' << name << "=\"" << value << '"';
}

class AppDirResolution : public testing::TestWithParam<ResolveCase> {};

TEST_P(AppDirResolution, PrefersAbsoluteXdgThenHome) {
    const auto& c = GetParam();
    // Answers like getenv: null for a variable that is not set, "" for an empty one. The pointer
    // leads into the case's own map, which outlives the call.
    const EnvLookup env = [&](const char* name) -> const char* {
        auto it = c.env.find(name);
        return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(app_dir(c.kind, env), c.expected);
}

// An XDG variable that is unset, empty or relative gives way to HOME, and so does one meant for
// another kind: XDG_CONFIG_HOME=/c leaves the data folder under /h. HOME has to be absolute as
// well, so "home" resolves to nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, AppDirResolution,
    testing::Values(
        ResolveCase{AppDir::data, {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/com.ombrant.corvila"},
        ResolveCase{AppDir::data, {{"HOME", "/h"}}, "/h/.local/share/com.ombrant.corvila"},
        ResolveCase{AppDir::data, {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/com.ombrant.corvila"},
        ResolveCase{AppDir::data, {{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}}, "/h/.local/share/com.ombrant.corvila"},
        ResolveCase{AppDir::data, {{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, "/h/.local/share/com.ombrant.corvila"},
        ResolveCase{AppDir::config, {{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, "/c/com.ombrant.corvila"},
        ResolveCase{AppDir::config, {{"HOME", "/h"}}, "/h/.config/com.ombrant.corvila"},
        ResolveCase{AppDir::cache, {{"XDG_CACHE_HOME", "/k"}}, "/k/com.ombrant.corvila"},
        ResolveCase{AppDir::cache, {{"HOME", "/h"}}, "/h/.cache/com.ombrant.corvila"},
        ResolveCase{AppDir::data, {}, std::nullopt},
        ResolveCase{AppDir::config, {{"XDG_CONFIG_HOME", "rel"}, {"HOME", ""}}, std::nullopt},
        ResolveCase{AppDir::config, {{"HOME", "home"}}, std::nullopt}));

TEST(AppDir, UnresolvedReasonNamesTheVariables) {
    EXPECT_EQ(unresolved_reason(AppDir::data), "neither XDG_DATA_HOME nor HOME is set to an absolute path");
    EXPECT_EQ(unresolved_reason(AppDir::config), "neither XDG_CONFIG_HOME nor HOME is set to an absolute path");
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a match with 0700
// rules those out too.
unsigned mode_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class CreateDirs0700 : public testing::Test {
protected:
    // The umask belongs to the whole process, so it is put back afterwards for the tests that
    // follow. Under 022 a folder made with default rights comes out as 0755, so 0700 cannot come
    // about by chance.
    void SetUp() override { saved_ = ::umask(022); }
    void TearDown() override { ::umask(saved_); }
    test::TempDir dir_;
    mode_t saved_ = 0;
};

TEST_F(CreateDirs0700, EveryCreatedFolderIs0700AndExistingOnesStay) {
    fs::create_directory(dir_ / "kept");
    fs::permissions(dir_ / "kept", fs::perms(0755));
    // A returned error code that is false means success. The trailing slash adds an empty last
    // part to the path, which must not count as a folder to make.
    ASSERT_FALSE(create_dirs_0700(dir_ / "kept" / "a" / "b/"));
    EXPECT_EQ(mode_of(dir_ / "kept"), 0755u);
    EXPECT_EQ(mode_of(dir_ / "kept" / "a"), 0700u);
    EXPECT_EQ(mode_of(dir_ / "kept" / "a" / "b"), 0700u);
    // Again: nothing to do, nothing changed.
    ASSERT_FALSE(create_dirs_0700(dir_ / "kept" / "a" / "b"));
    EXPECT_EQ(mode_of(dir_ / "kept"), 0755u);
}

TEST_F(CreateDirs0700, A0700ComesOutEvenWhenTheUmaskTakesOwnerBits) {
    ::umask(0277);
    // Under this umask a mkdir with 0700 leaves 0500, without the owner's write bit. So "a" needs
    // its mode set before "b" can be made inside it, not after the whole path is there.
    ASSERT_FALSE(create_dirs_0700(dir_ / "a" / "b"));
    EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
    EXPECT_EQ(mode_of(dir_ / "a" / "b"), 0700u);
}

TEST_F(CreateDirs0700, APlainFileOnTheWayIsAnError) {
    std::ofstream(dir_ / "file").put('x');
    // The file is first the target itself and then a parent of the target; both give the same
    // error.
    EXPECT_EQ(create_dirs_0700(dir_ / "file"), std::errc::not_a_directory);
    EXPECT_EQ(create_dirs_0700(dir_ / "file" / "sub"), std::errc::not_a_directory);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "file"));
}

TEST_F(CreateDirs0700, AnUnwritableParentGivesTheSystemError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    fs::create_directory(dir_ / "ro");
    // The owner may read and enter the folder but not write to it, so making "sub" fails.
    fs::permissions(dir_ / "ro", fs::perms(0500));
    EXPECT_EQ(create_dirs_0700(dir_ / "ro" / "sub"), std::errc::permission_denied);
}

} // namespace
} // namespace corvila::dirs
