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
inline constexpr std::uint32_t WEBVIEW_MODULE_VERSION = 1;

enum class WebViewLogLevel : int { debug, info, warn, error };

// What the shell lends the module. Any thread.
struct WebViewHost {
    // One finished line for the shell's log target.
    void (*log)(WebViewLogLevel level, const char* text);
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
};

// The module's one exported symbol (WEBVIEW_MODULE_ENTRY). Keeps `host`; touches
// neither GTK nor WebKit, so it may run on any thread.
using WebViewModuleEntry = const WebViewModule* (*)(const WebViewHost* host);

} // namespace corvila::shell
