#pragma once
// The shell's insides, with GTK types: for its own sources and tests only. Keep it out
// of sources that include nlohmann or Beast (each alone costs seconds).
#include "platform/shell/nonce.hpp"
#include "platform/shell/sandbox.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_log.hpp"
#include "platform/shell/webview_loader.hpp"

#include <gtk/gtk.h>

#include <future>
#include <string>

namespace corvila::shell {

struct Shell::Impl {
    Impl(Shell& owner, ShellOptions options);
    ~Impl();

    Shell& owner;
    ShellOptions options;
    std::string start_url;
    WebViewLoader webview;
    GtkApplication* app = nullptr;
    GtkWindow* window = nullptr;
    GtkWidget* view = nullptr; // a WebKitWebView, made by the module
    bool activated = false;
    Nonce nonce;
    // The last button press on the view: window and file drags start from it.
    GdkEvent* last_press = nullptr;
    // "clipboard://changed" events while the page listens.
    gulong clipboard_watch = 0;
    // Empty when WebKit's sandbox can run here, else why not. Probed while setup runs.
    std::future<std::string> sandbox_problem;
};

// g_application_run on the calling thread; returns its status. run_shell ends the
// process after it, tests go on.
int run_event_loop(Shell& shell);

// The web view through the module (which waits for it to load), loading the start page.
GtkWidget* create_main_view(Shell::Impl& impl);

// Hands an event to the page; drops one whose name or payload is not UTF-8.
void dispatch_event(Shell::Impl& impl, const std::string& name, const std::string& json_text);

// What the view calls back with (the bridge, links out, presses).
WebViewCallbacks view_callbacks(Shell::Impl& impl);

// Hands `uri` to the desktop's opener when openable_url allows it; the error text or
// empty.
std::string open_with_desktop(const std::string& uri);

// The main window, empty and not shown yet.
GtkWindow* create_main_window(Shell::Impl& impl);

// Puts impl.view in impl.window and shows both.
void show_main_window(Shell::Impl& impl);

} // namespace corvila::shell
