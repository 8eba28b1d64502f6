/*
 * Checks where the loader looks for the web view module, which folder it settles on and what it
 * says when it fails. Each case hands a list of folders to load_webview_module and looks at the
 * returned pointer and error text. The module itself comes from the build folder, so it has to be
 * built before these tests run.
 */
#include "platform/shell/webview_loader.hpp"
#include "support/temp_dir.hpp"

#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

namespace corvila::shell {
namespace {

namespace fs = std::filesystem;

// Drops the module's log lines; the tests judge by the returned error alone.
const WebViewHost QUIET{[](WebViewLogLevel, const char*) {}};

const fs::path BUILT = CORVILA_BUILD_DIR;

TEST(WebViewModuleDirs, LookNextToTheExecutableFirstThenWhereTheBuildPutsIt) {
    const auto dirs = webview_module_dirs();
    ASSERT_EQ(dirs.size(), 2u); // this test runs from build/tests/shell
    EXPECT_EQ(dirs[0], fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(dirs[1], BUILT);
}

TEST(LoadWebViewModule, TakesTheFirstFolderThatHoldsIt) {
    test::TempDir empty;
    // A folder without the file is passed over, so the second one supplies the module.
    const ModuleLoad load = load_webview_module({empty.path(), BUILT}, QUIET);
    ASSERT_NE(load.module, nullptr) << load.error;
    EXPECT_EQ(load.module->version, WEBVIEW_MODULE_VERSION);
    EXPECT_NE(load.module->create_view, nullptr);
    EXPECT_NE(load.module->dispatch_event, nullptr);
}

// A file that is there but is no module stops the search: loading a stale or broken
// one by accident beats silently running another.
TEST(LoadWebViewModule, SaysWhyItFailed) {
    test::TempDir empty, not_elf, no_entry;
    // No ELF magic in it, yet long enough that the dynamic loader complains of the header and not
    // of a short file.
    std::ofstream(not_elf / WEBVIEW_MODULE_FILE) << std::string(4096, '#'); // past an ELF header's size
    Dl_info glib{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&g_free), &glib), 0);
    // A sound shared library, found by asking which file holds g_free, but one without the entry
    // symbol: opening works and the lookup fails.
    fs::create_symlink(glib.dli_fname, no_entry / WEBVIEW_MODULE_FILE);

    const std::string missing = (empty / WEBVIEW_MODULE_FILE).string();
    const struct {
        std::vector<fs::path> dirs;
        std::string error;
    } cases[] = {
        {{}, "nowhere to look for it"},
        {{empty.path()}, missing + ": cannot open shared object file: No such file or directory"},
        {{not_elf.path(), BUILT}, (not_elf / WEBVIEW_MODULE_FILE).string() + ": invalid ELF header"},
        {{no_entry.path(), BUILT}, "undefined symbol: corvila_webview_module"},
    };
    // Two cases list BUILT after the bad folder, so a null module there proves that the search
    // stopped.
    for (const auto& c : cases) {
        const ModuleLoad load = load_webview_module(c.dirs, QUIET);
        EXPECT_EQ(load.module, nullptr) << c.error;
        EXPECT_NE(load.error.find(c.error), std::string::npos) << load.error;
    }
}

TEST(ModuleOrFatalDeathTest, EndsTheProcessWithTheReason) {
    // Runs in a child process, so the exit ends only that one; the anchors demand that stderr
    // holds this line and nothing else.
    EXPECT_EXIT(module_or_fatal({nullptr, "libcorvila_webview.so: cannot open shared object file"}),
                testing::ExitedWithCode(101),
                "^failed to load the web view module: libcorvila_webview.so: cannot open shared object file\n$");
}

} // namespace
} // namespace corvila::shell
