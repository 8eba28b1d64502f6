#pragma once
// The shell's insides, with GTK and WebKit types: for its own sources and tests only.
// Keep it out of sources that include nlohmann or Beast (each alone costs seconds).
#include "log/log.hpp"
#include "shell/sandbox.hpp"
#include "shell/shell.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace corvila::shell {

inline const log::Target LOG{"qx_corvila_lib::shell"};

struct Shell::Impl {
    Impl(Shell& owner, ShellOptions options);
    ~Impl();

    Shell& owner;
    ShellOptions options;
    std::string start_url;
    GtkApplication* app = nullptr;
    WebKitWebContext* context = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool activated = false;
    // Empty when WebKit's sandbox can run here, else why not. Probed while setup runs.
    std::future<std::string> sandbox_problem;
    // Recent web process ends, to stop reloading a page that keeps killing it.
    std::vector<std::chrono::steady_clock::time_point> web_process_ends;
};

// g_application_run on the calling thread; returns its status. run_shell ends the
// process after it, tests go on.
int run_event_loop(Shell& shell);

// Own context with an explicit website data manager, sandbox, and the corvila scheme.
WebKitWebContext* create_web_context(Shell::Impl& impl);

// Answers corvila:// requests from the asset table.
void register_app_scheme(WebKitWebContext* context, const AssetTable& assets);

// The view with its settings, the page's event dispatcher and the crash handler.
WebKitWebView* create_web_view(Shell::Impl& impl);

// Calls the page's dispatcher with `name` and `json_text` as bound arguments.
void dispatch_event(WebKitWebView* view, const std::string& name, const std::string& json_text);

// The main window around impl.view, shown.
GtkWindow* create_main_window(Shell::Impl& impl);

} // namespace corvila::shell
