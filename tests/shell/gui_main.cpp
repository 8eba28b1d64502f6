/*
 * Chooses one of three roles for the same binary: a recorder when started under a recorder's name,
 * the localStorage child when given its flag, otherwise the GUI suite. The suite builds a private
 * home, points the environment at it, starts the shell and runs all tests from one idle callback
 * inside the shell's loop. The order matters: GLib remembers the XDG folders once asked, so the
 * environment is set before the shell is constructed. The test result reaches the exit code
 * through a variable, since the loop lies between them.
 */
#include "embedded/test_assets.hpp"
#include "gui_child.hpp"
#include "gui_support.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace corvila::shell::test {
namespace {

std::set<int> open_fds() {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(entry.path().filename()));
    return fds;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    ++gui().loads_finished;
    // Set by the first finished load alone; later reloads only raise the counter.
    if (!gui().first_load) gui().first_load = std::chrono::steady_clock::now() - gui().started;
}

// Starts as a failure, so a loop that ends before the tests have run does not pass for success.
int result = 1;

// The whole suite runs within this one call while the tests turn the loop beneath it. GLib does
// not dispatch a source again while its callback is running, so those nested turns cannot start
// the suite twice. Quitting afterwards lets run_event_loop return in main.
gboolean run_tests(gpointer) {
    g_signal_connect(view(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
    result = RUN_ALL_TESTS();
    g_application_quit(G_APPLICATION(impl().app));
    return G_SOURCE_REMOVE;
}

// Started under another name (a symlink to this program), it is one of the desktop's
// programs the shell starts: it writes down where it runs, its arguments and its open
// descriptors to $CORVILA_TEST_RECORDS/<name>-<pid>, and ends.
constexpr const char* RECORDERS[] = {"fake-terminal", "xdg-email", "fake-opener"};

[[noreturn]] void record_start(const char* name, int argc, char** argv) {
    std::string fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        std::vector<int> open;
        // Skips "." and ".." and the descriptor opendir itself holds, which the starting program
        // did not pass on.
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(dir)) open.push_back(std::atoi(e->d_name));
        closedir(dir);
        // Sorted as numbers, before they become text, so 10 comes after 2: "0,1,2,10".
        std::sort(open.begin(), open.end());
        for (int fd : open)
            fds += (fds.empty() ? "" : ",") + std::to_string(fd);
    }
    char cwd[4096] = "";
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    const char* folder = std::getenv("CORVILA_TEST_RECORDS");
    const std::string file = std::string(folder ? folder : "/tmp") + "/" + name + "-" + std::to_string(getpid());
    // Written under a ".part" name and renamed when complete. records_of passes over ".part"
    // files, so a test polling for a record never reads half of one.
    std::ofstream out(file + ".part");
    out << "cwd=" << cwd << "\n";
    for (int i = 1; i < argc; ++i)
        out << "arg=" << argv[i] << "\n";
    out << "fds=" << fds << "\n";
    out.close();
    std::rename((file + ".part").c_str(), file.c_str());
    std::_Exit(0);
}

void write_file(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The recording programs on PATH and as the terminal, and a desktop entry that opens
// web, mail and file URIs with one of them.
void install_recorders(const std::filesystem::path& home) {
    const auto bin = home / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(home / "records");
    // The links point at this very binary; main tells the roles apart by the file name in argv[0].
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    for (const char* name : RECORDERS)
        std::filesystem::create_symlink(self, bin / name);
    const char* path = std::getenv("PATH");
    // Put in front, so that a lookup of xdg-email finds the recorder before an installed program
    // of that name.
    setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("TERMINAL", (bin / "fake-terminal").c_str(), 1);
    setenv("CORVILA_TEST_RECORDS", (home / "records").c_str(), 1);
    const char* types = "x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;x-scheme-handler/tel;"
                        "inode/directory;text/plain;";
    write_file(home / "data/applications/corvila-fake-opener.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (bin / "fake-opener").string() +
                   " %u\nMimeType=" + types + "\n");
    std::string defaults = "[Default Applications]\n";
    // Cuts off one type per round: "text/plain;" adds "text/plain=corvila-fake-opener.desktop" and
    // leaves nothing. The list must end in a semicolon. Without one, find gives npos, npos + 1
    // wraps to 0, nothing is erased and the loop never ends.
    for (std::string t = types; !t.empty();) {
        const auto semi = t.find(';');
        defaults += t.substr(0, semi) + "=corvila-fake-opener.desktop\n";
        t.erase(0, semi + 1);
    }
    write_file(home / "config/mimeapps.list", defaults);
}

void use_private_environment(const std::filesystem::path& home) {
    const std::pair<const char*, const char*> folders[] = {{"HOME", ""},
                                                           {"XDG_DATA_HOME", "data"},
                                                           {"XDG_CONFIG_HOME", "config"},
                                                           {"XDG_CACHE_HOME", "cache"},
                                                           {"XDG_RUNTIME_DIR", "runtime"},
                                                           {"XDG_STATE_HOME", "state"}};
    for (const auto& [name, sub] : folders) {
        const auto dir = home / sub;
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        setenv(name, dir.c_str(), 1);
    }
    setenv("NO_AT_BRIDGE", "1", 1);           // no accessibility bus in the test session
    setenv("GSETTINGS_BACKEND", "memory", 1); // nor dconf writes
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    unsetenv("CORVILA_DEV_URL");
    install_recorders(home);
}

} // namespace

GuiState& gui() {
    static GuiState state;
    return state;
}

} // namespace corvila::shell::test

int main(int argc, char** argv) {
    using namespace corvila::shell;
    using namespace corvila::shell::test;
    const std::string self_name = std::filesystem::path(argv[0]).filename();
    // Comes before GoogleTest sees argv, because InitGoogleTest takes out the flags it knows and
    // the record must show the arguments as they were passed.
    for (const char* name : RECORDERS)
        if (self_name == name) record_start(name, argc, argv);
    if (argc == 4 && std::string_view(argv[1]) == LOCAL_STORAGE_CHILD) run_local_storage_child(argv[2], argv[3]);
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs neither a display nor a home folder, so it returns before either is
    // touched.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // Taken before the shell exists: whatever is opened later and is missing here gets checked by
    // EveryDescriptorIsCloseOnExec.
    gui().inherited_fds = open_fds();
    corvila::test::TempDir home;
    use_private_environment(home.path());
    gui().home = home.path();

    ShellOptions options;
    options.assets = &corvila::embedded::test_assets;
    options.data_dir = home / "data/com.ombrant.corvila";
    options.cache_dir = home / "cache/com.ombrant.corvila";
    options.config_dir = home / "config/com.ombrant.corvila";
    options.setup = [](Shell& shell) {
        ++gui().setup_calls;
        gui().webkit_before_setup = shell.impl().view || shell.impl().window;
        g_idle_add(run_tests, nullptr);
    };
    gui().started = std::chrono::steady_clock::now();
    auto* shell = new Shell(std::move(options));
    // Has to be set before the loop turns, as run_tests reaches the window and view through it.
    gui().shell = shell;
    run_event_loop(*shell);
    // _Exit flushes no stdio buffers, so test output sent to a pipe would be lost without this.
    std::fflush(stdout);
    std::error_code ignored;
    // The TempDir's destructor does not run before _Exit, so the folder is removed by hand; a
    // failure here must not change the result.
    std::filesystem::remove_all(home.path(), ignored);
    // Like the product: no teardown while WebKit's threads still run.
    std::_Exit(result);
}
