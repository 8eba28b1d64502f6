// Round trip of a cheap command through the page's bridge: from the page's invoke() to
// native code and back. The page's clock is coarse (whole milliseconds here), so calls
// are timed in batches of 50: the median and 90th percentile of 60 batches' per-call
// means, after 200 calls to warm up.
// Needs a display: run it through bench/shell/run.sh.
#include "embedded/test_assets.hpp"
#include "platform/shell/shell_impl.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace corvila::shell;

constexpr const char* MEASURE = R"(
    const invoke = window.__CORVILA__.invoke;
    for (let i = 0; i < 200; i++) await invoke('app.name');
    const times = [];
    for (let b = 0; b < 60; b++) {
      const t = performance.now();
      for (let i = 0; i < 50; i++) await invoke('app.name');
      times.push((performance.now() - t) / 50);
    }
    times.sort((a, b) => a - b);
    return 'bridge round trip: median ' + (times[30] * 1000).toFixed(0) + ' us, p90 ' +
           (times[54] * 1000).toFixed(0) + ' us';)";

int status = 1;

void on_result(GObject* view, GAsyncResult* result, gpointer app) {
    GError* error = nullptr;
    if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        char* text = jsc_value_to_string(v);
        std::printf("%s\n", text);
        g_free(text);
        g_object_unref(v);
        status = 0;
    } else {
        std::fprintf(stderr, "the measurement failed: %s\n", error->message);
        g_error_free(error);
    }
    g_application_quit(G_APPLICATION(app));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer app) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), app);
    webkit_web_view_call_async_javascript_function(view, MEASURE, -1, nullptr, nullptr, nullptr, nullptr, on_result,
                                                   app);
}

gboolean watch_page(gpointer data) {
    auto& impl = static_cast<Shell*>(data)->impl();
    g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_load_changed), impl.app);
    return G_SOURCE_REMOVE;
}

} // namespace

int main() {
    ShellOptions options;
    options.assets = &corvila::embedded::test_assets;
    options.setup = [](Shell& shell) { g_idle_add(watch_page, &shell); };
    auto* shell = new Shell(std::move(options));
    run_event_loop(*shell);
    std::fflush(stdout);
    std::_Exit(status);
}
