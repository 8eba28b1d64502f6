/*
 * Checks how move_legacy_app_data renames old application folders to their new name, what it logs,
 * and what it leaves alone. Each test builds a folder tree in its own temporary directory, hands
 * over the environment as a map through lookup(), then compares the captured log lines with the
 * files left on disk. Capture has to start before the move, because the records are read back from
 * that sink afterwards. The last test makes the move in a forked child, which returns its log
 * lines through a pipe.
 */
#include "legacy_identifier/legacy_identifier.hpp"
#include "log/capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace corvila::legacy_identifier {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// The returned function holds a reference to `env`, so the map must outlive every call through it;
// a temporary map is good only within one full expression. A name that is not in the map gives
// nullptr, like an unset variable.
dirs::EnvLookup lookup(const Env& env) {
    return [&env](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
}

void touch(const fs::path& file, const std::string& text = "x") {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends.
    std::ofstream(file) << text;
}

// A file that cannot be opened reads as "", so a match with non-empty text also proves that the
// file exists.
std::string read(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every level other than info comes out as WARN. The target of each record is checked on the way.
std::vector<std::string> messages(const log::CaptureSink& sink) {
    std::vector<std::string> out;
    for (const auto& r : sink.records()) {
        EXPECT_EQ(r.target, "qx_corvila_lib::legacy_identifier");
        out.push_back(std::string(r.level == log::Level::info ? "INFO " : "WARN ") + r.message);
    }
    return out;
}

TEST(MoveLegacyAppData, RenamesEachFolderOnceAndLeavesAnExistingNewFolderAlone) {
    test::TempDir tmp;
    const fs::path home = tmp / "home";
    const fs::path data = home / ".local/share", cache = tmp / "xdg-cache", config = home / ".config";
    touch(data / "com.tovarnik.corvila/data.db", "db");
    touch(data / "com.tovarnik.corvila/webkit/localstorage", "ls");
    touch(cache / "com.tovarnik.corvila/webkit/c", "c");
    touch(config / "com.tovarnik.corvila/cloud.toml", "old");
    fs::create_directories(config / "com.ombrant.corvila"); // empty, still wins
    // The relative XDG_DATA_HOME is ignored in favour of $HOME/.local/share, the absolute
    // XDG_CACHE_HOME is used as given, and config, with no variable set, falls back to
    // $HOME/.config.
    const Env env{{"HOME", home.string()}, {"XDG_CACHE_HOME", cache.string()}, {"XDG_DATA_HOME", "relative"}};

    auto logs = log::capture_logs();
    move_legacy_app_data(lookup(env));
    const auto old_data = (data / "com.tovarnik.corvila").string(), new_data = (data / "com.ombrant.corvila").string();
    const auto old_cache = (cache / "com.tovarnik.corvila").string(),
               new_cache = (cache / "com.ombrant.corvila").string();
    // Config is missing from the list because a new folder that already exists stops the move
    // without a log line.
    EXPECT_EQ(messages(*logs), (std::vector<std::string>{"INFO moved " + old_data + " to " + new_data,
                                                         "INFO moved " + old_cache + " to " + new_cache}));
    EXPECT_EQ(read(data / "com.ombrant.corvila/data.db"), "db");
    EXPECT_EQ(read(data / "com.ombrant.corvila/webkit/localstorage"), "ls");
    EXPECT_EQ(read(cache / "com.ombrant.corvila/webkit/c"), "c");
    EXPECT_FALSE(fs::exists(data / "com.tovarnik.corvila"));
    EXPECT_EQ(read(config / "com.tovarnik.corvila/cloud.toml"), "old");
    EXPECT_TRUE(fs::is_empty(config / "com.ombrant.corvila"));

    // By now the old data and cache folders are gone and config is still blocked, so a second run
    // has nothing to report.
    logs->clear();
    move_legacy_app_data(lookup(env));
    EXPECT_TRUE(logs->records().empty());
}

TEST(MoveLegacyAppData, DoesNothingWithoutHomeOrOldFolders) {
    test::TempDir tmp;
    touch(tmp / "data/com.tovarnik.corvila/data.db");
    // The first two cases point straight at a folder that could be moved, so only the missing or
    // empty HOME keeps it in place.
    const Env cases[] = {
        {{"XDG_DATA_HOME", (tmp / "data").string()}},               // HOME unset
        {{"HOME", ""}, {"XDG_DATA_HOME", (tmp / "data").string()}}, // HOME empty
        {{"HOME", (tmp / "elsewhere").string()}},                   // nothing old there
    };
    auto logs = log::capture_logs();
    for (const Env& env : cases)
        move_legacy_app_data(lookup(env));
    EXPECT_TRUE(logs->records().empty());
    EXPECT_TRUE(fs::exists(tmp / "data/com.tovarnik.corvila/data.db"));
    EXPECT_FALSE(fs::exists(tmp / "data/com.ombrant.corvila"));
}

// A dangling link counts as missing: the status is read through it.
TEST(MoveLegacyAppData, SkipsAnOldEntryWhoseStatusCannotBeRead) {
    test::TempDir tmp;
    fs::create_directories(tmp / ".config");
    fs::create_symlink(tmp / "gone", tmp / ".config/com.tovarnik.corvila");
    auto logs = log::capture_logs();
    move_legacy_app_data(lookup({{"HOME", tmp.path().string()}}));
    EXPECT_TRUE(logs->records().empty());
    // is_symlink looks at the link itself; fs::exists would follow it and report false although
    // the link is still there.
    EXPECT_TRUE(fs::is_symlink(tmp / ".config/com.tovarnik.corvila"));
}

// A folder the process may not write in: one WARN with the system's text, and the next
// entry still moves. Run as another user when we are root, whom no permission stops.
TEST(MoveLegacyAppData, AFailedRenameIsLoggedAndTheRestStillMove) {
    test::TempDir tmp;
    const fs::path home = tmp / "home";
    touch(home / ".local/share/com.tovarnik.corvila/data.db");
    touch(home / ".cache/com.tovarnik.corvila/c");
    // As user 65534 the child counts as "others" here: it may list and pass through these
    // directories but not write. Renaming an entry needs write permission on the directory that
    // holds it.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& p : {home, home / ".local", home / ".local/share", home / ".cache"})
        fs::permissions(p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Only the cache's base is writable by the other user.
    fs::permissions(home / ".cache", fs::perms::all);
    fs::permissions(home / ".local/share", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Giving up all three user ids cannot be undone, so a child does it and the test process keeps
    // its own rights.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        // The user ids go last, since without root the process could no longer change its groups.
        // Exit code 3 marks a failed switch.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            _exit(3);
        auto logs = log::capture_logs();
        const Env env{{"HOME", home.string()}};
        move_legacy_app_data(lookup(env));
        std::string text;
        for (const auto& line : messages(*logs))
            text += line + "\n";
        (void)!::write(out[1], text.data(), text.size());
        // _exit skips destructors and exit handlers, and does not flush stdio buffers copied from
        // the parent.
        _exit(0);
    }
    // While the parent holds this write end open, the read loop below would never reach end of
    // file.
    close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto d = home / ".local/share", c = home / ".cache";
    EXPECT_EQ(text, "WARN couldn't move " + (d / "com.tovarnik.corvila").string() + " to " +
                        (d / "com.ombrant.corvila").string() + ": Permission denied (os error 13)\n" + "INFO moved " +
                        (c / "com.tovarnik.corvila").string() + " to " + (c / "com.ombrant.corvila").string() + "\n");
    EXPECT_TRUE(fs::exists(d / "com.tovarnik.corvila/data.db"));
    EXPECT_TRUE(fs::exists(c / "com.ombrant.corvila/c"));
}

} // namespace
} // namespace corvila::legacy_identifier
