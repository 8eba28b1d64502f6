#include "embedded/test_assets.hpp"
#include "gui_child.hpp"
#include "gui_support.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace corvila::shell::test {
namespace {

std::set<int> open_fds() {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(entry.path().filename()));
    return fds;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    ++gui().loads_finished;
    if (!gui().first_load) gui().first_load = std::chrono::steady_clock::now() - gui().started;
}

int result = 1;

gboolean run_tests(gpointer) {
    g_signal_connect(view(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
    result = RUN_ALL_TESTS();
    g_application_quit(G_APPLICATION(impl().app));
    return G_SOURCE_REMOVE;
}

void use_private_environment(const std::filesystem::path& home) {
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", ""}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
        {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "runtime"}, {"XDG_STATE_HOME", "state"}};
    for (const auto& [name, sub] : folders) {
        const auto dir = home / sub;
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        setenv(name, dir.c_str(), 1);
    }
    setenv("NO_AT_BRIDGE", "1", 1);        // no accessibility bus in the test session
    setenv("GSETTINGS_BACKEND", "memory", 1); // nor dconf writes
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    unsetenv("CORVILA_DEV_URL");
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
    if (argc == 4 && std::string_view(argv[1]) == LOCAL_STORAGE_CHILD) run_local_storage_child(argv[2], argv[3]);
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    gui().inherited_fds = open_fds();
    corvila::test::TempDir home;
    use_private_environment(home.path());

    ShellOptions options;
    options.assets = &corvila::embedded::test_assets;
    options.data_dir = home / "data/com.ombrant.corvila";
    options.cache_dir = home / "cache/com.ombrant.corvila";
    options.setup = [](Shell& shell) {
        ++gui().setup_calls;
        gui().webkit_before_setup = shell.impl().view || shell.impl().window;
        g_idle_add(run_tests, nullptr);
    };
    gui().started = std::chrono::steady_clock::now();
    auto* shell = new Shell(std::move(options));
    gui().shell = shell;
    run_event_loop(*shell);
    std::fflush(stdout);
    std::error_code ignored;
    std::filesystem::remove_all(home.path(), ignored);
    // Like the product: no teardown while WebKit's threads still run.
    std::_Exit(result);
}
