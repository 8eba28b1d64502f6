#pragma once
// The interface between the shell and its web view module, libcorvila_webview.so.
// Everything that needs WebKit lives in the module: linking WebKit into the executable
// costs every start some 150 ms of symbol binding, so the shell loads it off the main
// thread instead. Both sides come from the same build; the version only catches a stale
// module left next to a newer executable.
#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace corvila::shell {

class AssetTable;

inline constexpr const char* WEBVIEW_MODULE_FILE = "libcorvila_webview.so";
inline constexpr const char* WEBVIEW_MODULE_ENTRY = "corvila_webview_module";
inline constexpr std::uint32_t WEBVIEW_MODULE_VERSION = 2;

enum class WebViewLogLevel : int { debug, info, warn, error };

// What the shell lends the module. Any thread.
struct WebViewHost {
    // One finished line for the shell's log target.
    void (*log)(WebViewLogLevel level, const char* text);
};

// A page's call waiting for its answer; the module's, opaque to the shell.
struct WebViewReply;

// What the view hands back to the shell, on the main thread. `data` is the config's.
struct WebViewCallbacks {
    // A message the page posted to the command bridge, as text (null when it was not a
    // string). Answer it exactly once, now or later, with WebViewModule::reply.
    void (*message)(void* data, GtkWidget* view, const char* text, WebViewReply* reply);
    // A link the user followed out of the app's pages; the shell decides whether the
    // desktop opens it. Never loaded in the view.
    void (*external_link)(void* data, const char* uri);
    // A button press on the view, for drags the page starts later.
    void (*button_press)(void* data, GtkWidget* view, const void* gdk_event);
    void* data;
};

struct WebViewConfig {
    // The web UI behind corvila://; null answers every request with "not found". Must
    // outlive the view.
    const AssetTable* assets;
    // WebKit's website data and cache folders, already created; null for its defaults.
    const char* data_dir;
    const char* cache_dir;
    // Loaded now, and again whenever the web process ends.
    const char* start_url;
    bool sandbox;
    bool developer_extras;
    // Pages that count as the app's own: URI prefixes such as "corvila://localhost/".
    // Only they get `bridge_script`; a main-frame load of any other page is stopped and
    // the start page loaded instead. Null-terminated.
    const char* const* app_prefixes;
    // Run at document start in the top frame of the app's pages.
    const char* bridge_script;
    // Drops Back, Forward, Reload and Inspect from the context menu.
    bool plain_context_menu;
    WebViewCallbacks callbacks;
};

struct WebViewModule {
    std::uint32_t version; // WEBVIEW_MODULE_VERSION
    // A web view on a context of its own (website data manager, sandbox, the corvila
    // scheme, the page's event dispatcher, reload after a web process ends), loading
    // config.start_url. A floating reference, like any new widget. Main thread.
    GtkWidget* (*create_view)(const WebViewConfig* config);
    // Dispatches a window event `name` whose detail is the parsed `json_text`; both
    // valid UTF-8. Main thread.
    void (*dispatch_event)(GtkWidget* view, const char* name, const char* json_text);
    // Answers a page's call with `json_text` and forgets `reply`. Main thread.
    void (*reply)(WebViewReply* reply, const char* json_text);
    // Opens or closes the inspector; nothing without developer extras. Main thread.
    void (*toggle_inspector)(GtkWidget* view);
    // WebKitGTK's version, "2.50.6". Any thread.
    const char* (*webkit_version)();
};

// The module's one exported symbol (WEBVIEW_MODULE_ENTRY). Keeps `host`; touches
// neither GTK nor WebKit, so it may run on any thread.
using WebViewModuleEntry = const WebViewModule* (*)(const WebViewHost* host);

} // namespace corvila::shell
