// The whole desktop start-up, run as a real process under Xvfb.
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace corvila::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Gives 0 for a path that can't be read, so a missing file fails a comparison with 0700 or 0600
// instead of passing unnoticed. The mask drops the file type and keeps the permission and special
// bits.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A missing file reads as an empty string, which the length check on the secret would catch.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Starts the app with a temporary home, so each test begins as a first start. The members build on
// each other from top to bottom, so their order matters.
class StartupTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path home = tmp / "home";
    fs::path data = home / ".local/share/com.ombrant.corvila";
    fs::path config = home / ".config/com.ombrant.corvila";

    void SetUp() override { fs::create_directories(home); }

    std::unique_ptr<Subprocess> start(unsigned short port, const fs::path& home_dir) {
        auto env = current_environment();
        // The XDG variables take precedence over HOME for these folders, so a value inherited from
        // the tester's session would lead the app out of the temporary home.
        for (auto key : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "CORVILA_DEV_URL", "NO_COLOR"})
            env.erase(key);
        env["HOME"] = home_dir.string();
        // The first test looks for messages at info level in the output.
        env["CORVILA_LOG"] = "info";
        env["NO_AT_BRIDGE"] = "1";
        return std::make_unique<Subprocess>(std::vector<std::string>{CORVILA_TEST_APP, std::to_string(port)}, env,
                                            tmp.path());
    }
};

TEST_F(StartupTest, FirstStartCreatesFoldersDatabaseAndGuestThenRestartKeepsThem) {
    const auto port = free_port();
    std::string first_secret;
    {
        ::umask(022);
        // The app lives only within this block, because the second start uses the same port and
        // the same home.
        auto app = start(port, home);
        ASSERT_TRUE(wait_for_port(port, 20s)) << app->stderr_text();

        // The child inherits the umask of 022, under which a plain mkdir would give 0755, so
        // finding 0700 shows that the app sets the mode itself.
        for (const auto& dir :
             {home / ".local", home / ".local/share", data, data / "static", home / ".config", config})
            EXPECT_EQ(mode_of(dir), 0700u) << dir;
        EXPECT_EQ(mode_of(data / "data.db"), 0600u);
        for (auto name : {"ai_models", "face_crops", "heic_cache"})
            EXPECT_FALSE(fs::exists(data / name)) << name;
        EXPECT_TRUE(fs::exists(config / "cloud.toml"));
        EXPECT_EQ(mode_of(config / "jwt_secret"), 0600u);
        // Kept outside the block to compare after the restart: a new secret would no longer fit
        // what was signed with the old one.
        first_secret = read_file(config / "jwt_secret");
        EXPECT_EQ(first_secret.size(), 64u);

        SQLite::Database db((data / "data.db").string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(db.execAndGet("SELECT count(*) FROM users WHERE username = 'guest'").getInt(), 1);
        EXPECT_EQ(db.execAndGet("SELECT count(*) FROM schema_migrations WHERE success").getInt(), 15);

        const auto log = app->stdout_text();
        EXPECT_NE(log.find("created the local guest account"), std::string::npos) << log;
        EXPECT_NE(log.find("no Corvila cloud configured (cloud.toml) - only local and guest sign-in"),
                  std::string::npos);
        EXPECT_NE(log.find("qx-corvila backend listening on 127.0.0.1:" + std::to_string(port)), std::string::npos);
    }
    auto again = start(port, home);
    ASSERT_TRUE(wait_for_port(port, 20s)) << again->stderr_text();
    // The message must be missing the second time, and the user count below confirms that no
    // second guest was added.
    EXPECT_EQ(again->stdout_text().find("created the local guest account"), std::string::npos);
    EXPECT_EQ(read_file(config / "jwt_secret"), first_secret);
    SQLite::Database db((data / "data.db").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM users").getInt(), 1);
}

TEST_F(StartupTest, SecondInstanceOnATakenPortReportsTheBindFailureAndKeepsItsWindow) {
    const auto port = free_port();
    auto first = start(port, home);
    ASSERT_TRUE(wait_for_port(port, 20s)) << first->stderr_text();

    // The second instance gets a home of its own, so the port is the only thing the two compete
    // for.
    fs::create_directories(tmp / "home2");
    auto second = start(port, tmp / "home2");
    // The message appears some time after the process starts, so stderr is checked repeatedly for
    // up to 20 seconds.
    ASSERT_TRUE(eventually(
        [&] { return second->stderr_text().find("failed to bind backend port: ") != std::string::npos; }, 20s))
        << second->stderr_text();
    // Only the back-end task ended: the process, and with it the window, goes on.
    EXPECT_FALSE(second->wait_for(1s).has_value());
    EXPECT_TRUE(first->running());
}

} // namespace
