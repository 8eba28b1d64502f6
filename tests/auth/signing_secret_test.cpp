/*
 * Checks how load_signing_secret creates, reuses or replaces the secret kept in the jwt_secret
 * file of a folder. A usable folder gives a lasting secret; an unusable file or folder gives a
 * random one marked ephemeral.
 */
#include "auth/signing_secret.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvila;
namespace fs = std::filesystem;

namespace {
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
} // namespace

TEST(SigningSecret, CreatedOnceAs64HexDigitsOwnerOnlyAndKept) {
    test::TempDir tmp;
    auto first = auth::load_signing_secret(tmp.path());
    EXPECT_FALSE(first.ephemeral);
    EXPECT_EQ(first.value.size(), 64u);
    EXPECT_EQ(first.value.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The file holds exactly the secret, with no line break after it.
    EXPECT_EQ(read_file(tmp / "jwt_secret"), first.value);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "jwt_secret").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(auth::load_signing_secret(tmp.path()).value, first.value);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// Two loads give different values because an ephemeral secret is made anew on each call and stored
// nowhere.
TEST(SigningSecret, UnusableFileOrFolderGivesAnEphemeralSecretAndTouchesNothing) {
    test::TempDir tmp;
    std::ofstream(tmp / "jwt_secret") << "not a secret";
    auto a = auth::load_signing_secret(tmp.path());
    auto b = auth::load_signing_secret(tmp.path());
    EXPECT_TRUE(a.ephemeral);
    EXPECT_EQ(a.value.size(), 64u);
    EXPECT_NE(a.value, b.value);
    EXPECT_EQ(read_file(tmp / "jwt_secret"), "not a secret");

    if (::geteuid() != 0) { // root writes anywhere
        test::TempDir locked;
        // Without write permission the folder can be searched but no file can be created in it.
        fs::permissions(locked.path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_TRUE(auth::load_signing_secret(locked.path()).ephemeral);
    }
    EXPECT_TRUE(auth::load_signing_secret(tmp / "missing-folder").ephemeral);
}
