/*
 * Checks the live shell from inside its own loop: window geometry, page serving, calls from other
 * threads, recovery of the web process, sandboxing and open descriptors. These tests share the one
 * window and page that main started, so page tests first wait for page_ready, and a test that
 * alters the window puts it back. The restart test instead starts fresh processes on a folder of
 * its own. Anything the window manager or WebKit does later is polled with spin_until, not
 * asserted at once.
 */
#include "gui_child.hpp"
#include "gui_support.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace corvila::shell::test {
namespace {

using namespace std::chrono_literals;

std::pair<int, int> window_size() {
    int w = 0, h = 0;
    gtk_window_get_size(impl().window, &w, &h);
    return {w, h};
}

// Stays at (-1, -1) until the window has a GdkWindow, which keeps a polling test waiting.
std::pair<int, int> window_origin() {
    int x = -1, y = -1;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(impl().window))) gdk_window_get_origin(gdk, &x, &y);
    return {x, y};
}

// Both halves are needed: the count rules out the time before the first load, and the loading flag
// rules out a reload under way.
bool page_ready() { return gui().loads_finished > 0 && !webkit_web_view_is_loading(view()); }

// Read as binary for a byte-for-byte comparison; a file that cannot be opened gives an empty
// string.
std::string fixture(const char* name) {
    std::ifstream in(std::filesystem::path(CORVILA_SOURCE_DIR) / "tests/shell/assets" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MainWindow, HasItsTitleAndDefaultSize) {
    ASSERT_NE(impl().window, nullptr);
    EXPECT_STREQ(gtk_window_get_title(impl().window), "Corvila");
    EXPECT_STREQ(gtk_window_get_role(impl().window), "main");
    int w = 0, h = 0;
    gtk_window_get_default_size(impl().window, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1400, 900));
    // The default size above is only a stored request; the real size arrives later, so it is
    // polled.
    EXPECT_TRUE(spin_until([] { return window_size() == std::make_pair(1400, 900); }));
    EXPECT_TRUE(gtk_window_get_decorated(impl().window));
}

// Half the space left on each axis: (1600 - 1400) / 2 = 100 and (1000 - 900) / 2 = 50. The numbers
// hold only on a screen of that size.
TEST(MainWindow, IsCentredOnTheScreen) {
    // 1600x1000 screen, 1400x900 window.
    EXPECT_TRUE(spin_until([] { return window_origin() == std::make_pair(100, 50); }))
        << window_origin().first << "," << window_origin().second;
}

TEST(MainWindow, NeverShrinksBelowTheMinimum) {
    gtk_window_resize(impl().window, 500, 400);
    EXPECT_TRUE(spin_until([] { return window_size() == std::make_pair(800, 600); }, 5s))
        << window_size().first << "x" << window_size().second;
    // Later tests use the same window, so its size is restored.
    gtk_window_resize(impl().window, 1400, 900);
    EXPECT_TRUE(spin_until([] { return window_size() == std::make_pair(1400, 900); }, 5s));
}

TEST(StartPage, FinishesLoadingWithinSeconds) {
    // Waits longer than the 5 s limit below, so a load of, say, 7 s fails with its measured time
    // and not with a bare timeout.
    ASSERT_TRUE(spin_until(page_ready, 10s));
    ASSERT_TRUE(gui().first_load);
    EXPECT_LT(*gui().first_load, 5s);
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "corvila://localhost/");
    EXPECT_EQ(run_js("return document.getElementById('where').textContent;"), "index");
    EXPECT_EQ(run_js("return String(window.isSecureContext);"), "true");
}

TEST(StartPage, AnswersAnyRouteWithIndexHtml) {
    ASSERT_TRUE(spin_until(page_ready));
    const auto answer = run_js(R"(
        const r = await fetch('/settings');
        return r.status + '\n' + r.headers.get('content-type') + '\n' + await r.text();)");
    // Status, type and body are joined into one string, so a single comparison covers all three.
    EXPECT_EQ(answer, "200\ntext/html\n" + fixture("index.html"));
}

TEST(StartPage, ServesWasmAsApplicationWasm) {
    ASSERT_TRUE(spin_until(page_ready));
    EXPECT_EQ(run_js("return (await fetch('/app.wasm')).headers.get('content-type');"), "application/wasm");
    // Streaming compilation refuses any other content type.
    EXPECT_EQ(run_js("const m = await WebAssembly.compileStreaming(fetch('/app.wasm'));"
                     "return String(m instanceof WebAssembly.Module);"),
              "true");
}

TEST(Shell, RunsSetupOnceBeforeWebKitEvenWhenActivatedAgain) {
    EXPECT_FALSE(gui().webkit_before_setup);
    // A second activation must present the window it already has. The 100 ms give the loop time to
    // run setup or open another window, should it be about to.
    g_application_activate(G_APPLICATION(impl().app));
    spin_for(100ms);
    EXPECT_EQ(gui().setup_calls, 1);
    EXPECT_EQ(g_list_length(gtk_application_get_windows(impl().app)), 1u);
}

TEST(Shell, EmitsEventsFromAnyThreadAsData) {
    ASSERT_TRUE(spin_until(page_ready));
    // Stored on window, since each run_js body is a function of its own and its locals are gone by
    // the next call.
    ASSERT_TRUE(run_js("window.got = []; window.__CORVILA__.listen('probe', e => got.push(e.payload)); return '';"));
    // Text that would break out of any script built by pasting it in.
    const std::string json = R"({"text":"');</script>\"`${alert(1)}`","n":[1,2]})";
    // The join blocks the main loop, so emit must return without waiting for the page. The event
    // can arrive only when spin_until turns the loop again.
    std::thread([&] { EXPECT_EQ(gui().shell->emit("probe", json), std::nullopt); }).join();
    ASSERT_TRUE(spin_until([] { return run_js("return String(got.length);") == "1"; }, 5s));
    // Compared as text, so the literal is written as JSON.stringify prints it: no spaces, keys in
    // the order received, and only the double quote escaped.
    EXPECT_EQ(run_js("return JSON.stringify(got[0]);"), json);
}

TEST(Shell, RaisesTheWindowFromAnyThread) {
    gtk_widget_hide(GTK_WIDGET(impl().window));
    // Again the main thread stands in join, so raising the window has to be handed to the loop and
    // not waited for.
    std::thread([] { gui().shell->raise_main_window(); }).join();
    EXPECT_TRUE(spin_until([] { return gtk_widget_get_visible(GTK_WIDGET(impl().window)); }, 5s));
    // Visible is only the widget's flag; mapped says that the window was really put up.
    EXPECT_TRUE(spin_until([] { return gtk_widget_get_mapped(GTK_WIDGET(impl().window)); }, 5s));
}

TEST(Shell, ReloadsTheStartPageWhenTheWebProcessEnds) {
    ASSERT_TRUE(spin_until(page_ready));
    // Changes the address without a load. The URI check at the end then shows that recovery goes
    // to the start page and not to the last address.
    ASSERT_TRUE(run_js("history.replaceState(null, '', '/elsewhere'); return '';"));
    // Remembered before the process is ended: page_ready alone could still hold from the earlier
    // load.
    const int before = gui().loads_finished;
    webkit_web_view_terminate_web_process(view());
    ASSERT_TRUE(spin_until([&] { return gui().loads_finished > before && page_ready(); }, 10s));
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "corvila://localhost/");
    EXPECT_EQ(run_js("return document.getElementById('where').textContent;"), "index");
}

TEST(Shell, SandboxesWebContentWhereBubblewrapWorks) {
    // An empty answer means the sandbox works, so the test passes both where it must be on and
    // where it must be off.
    const std::string problem = probe_sandbox().get();
    EXPECT_EQ(webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(view())), problem.empty()) << problem;
}

// A fresh shell process on `folder`: its "probe=" line and exit status.
std::string run_child(const std::filesystem::path& folder, const char* value) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // With the program's own path this makes argc 4, which main requires before it takes the
    // child's role.
    const char* argv[] = {self.c_str(), LOCAL_STORAGE_CHILD, folder.c_str(), value, nullptr};
    GError* error = nullptr;
    // Only stdout is captured; the child's stderr shows up among the test's own output.
    GSubprocess* child = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!child) {
        std::string why = error->message;
        g_error_free(error);
        return "spawn failed: " + why;
    }
    struct Outcome {
        bool done = false;
        std::string out;
    } outcome;
    g_subprocess_communicate_utf8_async(
        child, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& o = *static_cast<Outcome*>(data);
            char* out = nullptr;
            if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr)) o.out = out;
            g_free(out);
            o.done = true;
        },
        &outcome);
    bool finished = spin_until([&] { return outcome.done; }, 30s);
    if (!finished) g_subprocess_force_exit(child);
    // The callback writes into outcome on this stack frame, so after a forced exit the loop is
    // turned for up to 5 s more to let it finish.
    spin_until([&] { return outcome.done; }, 5s);
    // The exit status may be asked for only once the process has been waited for.
    g_subprocess_wait(child, nullptr, nullptr);
    const std::string status = finished ? " exit=" + std::to_string(g_subprocess_get_exit_status(child)) : " timed out";
    g_object_unref(child);

    const auto line = outcome.out.find("probe=");
    if (line == std::string::npos) return outcome.out + status;
    // Cuts from "probe=" up to the line end, dropping other output: "probe=first\n" becomes
    // "probe=first exit=0".
    return outcome.out.substr(line, outcome.out.find('\n', line) - line) + status;
}

// The explicit website data folders keep corvila://localhost's storage, and app.quit's
// quick exit (no destructors) still lets WebKit write it.
TEST(Process, KeepsLocalStorageAcrossARestart) {
    corvila::test::TempDir folder;
    // Nothing is stored yet, so the old value is empty; this run leaves "first" for the next one
    // to find.
    EXPECT_EQ(run_child(folder.path(), "first"), "probe= exit=0");
    EXPECT_EQ(run_child(folder.path(), "second"), "probe=first exit=0");
    for (const char* created : {"data", "data/webkit", "cache", "cache/webkit"})
        EXPECT_EQ(std::filesystem::status(folder / created).permissions(), std::filesystem::perms::owner_all)
            << created;
}

// Children (WebKit's processes among them) must not inherit our descriptors: an
// inherited listening socket outlives us and blocks the next start.
TEST(Process, EveryDescriptorIsCloseOnExec) {
    ASSERT_TRUE(spin_until(page_ready));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename());
        // 0 to 2 are meant to be inherited, and what was open before the shell started is not its
        // doing.
        if (fd < 3 || gui().inherited_fds.count(fd)) continue;
        const int flags = fcntl(fd, F_GETFD);
        if (flags < 0) continue; // the iterator's own descriptor, closed by now
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        // WebKit's allocator and random source keep /dev/urandom open without the flag;
        // harmless to inherit, and out of our hands.
        if (target == "/dev/urandom") continue;
        // Its memory pressure monitor, once the machine runs low, keeps the kernel's
        // memory and cgroup files open the same way: read-only, equally out of our hands.
        // Our own children get only 0-2 whatever is open (closefrom in every spawn).
        const std::string t = target.string();
        if (t == "/proc/meminfo" || t == "/proc/zoneinfo" || (t.starts_with("/proc/") && t.ends_with("/cgroup")) ||
            t.starts_with("/sys/fs/cgroup/"))
            continue;
        EXPECT_TRUE(flags & FD_CLOEXEC) << "fd " << fd << " -> " << target;
    }
}

} // namespace
} // namespace corvila::shell::test
