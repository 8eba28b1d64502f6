/*
 * Runs the real shell for one page load and swaps one localStorage entry. Setup queues an idle
 * callback, which hooks the view's load signal; the finished load starts a script, and that
 * script's completion prints the old value and activates the quit action. Each step is started by
 * the one before it, so a load that never finishes leaves the process running until its parent
 * ends it.
 */
#include "gui_child.hpp"

#include "embedded/test_assets.hpp"
#include "platform/shell/shell_impl.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace corvila::shell::test {
namespace {

// Kept here because the callbacks' single user-data pointer already carries the application.
std::string stored_value;

void on_swapped(GObject* view, GAsyncResult* result, gpointer app) {
    GError* error = nullptr;
    if (JSCValue* old = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        char* text = jsc_value_to_string(old);
        std::printf("probe=%s\n", text);
        g_free(text);
        g_object_unref(old);
    } else {
        std::printf("error=%s\n", error->message);
        g_error_free(error);
    }
    // Into a pipe stdout is fully buffered, and the quick exit behind "quit" would drop the line.
    std::fflush(stdout);
    // The way Ctrl+Q ends the program.
    g_action_group_activate_action(G_ACTION_GROUP(app), "quit", nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer app) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // Disconnecting makes the swap happen once: a second finished load would read back the value
    // just stored.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), app);
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "value", "s", stored_value.c_str());
    webkit_web_view_call_async_javascript_function(
        view, "const old = localStorage.getItem('probe'); localStorage.setItem('probe', value); return old ?? '';", -1,
        g_variant_dict_end(&args), nullptr, nullptr, nullptr, on_swapped, app);
}

gboolean watch_page(gpointer data) {
    auto& impl = static_cast<Shell*>(data)->impl();
    g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_load_changed), impl.app);
    return G_SOURCE_REMOVE;
}

} // namespace

void run_local_storage_child(const char* folder, const char* value) {
    stored_value = value;
    ShellOptions options;
    options.assets = &embedded::test_assets;
    options.data_dir = std::filesystem::path(folder) / "data";
    options.cache_dir = std::filesystem::path(folder) / "cache";
    // The view does not exist yet when setup runs, so hooking its signal has to wait for the loop.
    options.setup = [](Shell& shell) { g_idle_add(watch_page, &shell); };
    run_shell(std::move(options));
}

} // namespace corvila::shell::test
