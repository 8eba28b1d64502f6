/*
 * Builds the web view and keeps a page in it. create_view assembles context, settings, bridge and
 * page policy into one widget, hooks up the crash handler and starts the first load. After that
 * the code runs from outside calls: WebKit reports an ended web process, which leads to a reload
 * or to giving up, and dispatch_event sends an event into the page, whose outcome comes back later
 * in on_dispatched.
 */
#include "platform/shell/webview/webview.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

namespace corvila::shell::webview {
namespace {

// The bridge script keeps the listeners; data only ever travels as bound arguments.
constexpr const char* DISPATCH_CALL = "window.__CORVILA__.__dispatch(name, payload);";

// More ends than this within the window means the page itself kills the web process;
// reloading it again would only spin.
constexpr std::size_t MAX_RELOADS = 5;
constexpr auto RELOAD_WINDOW = std::chrono::seconds(60);

// Lives as long as the view's handler.
struct Reloader {
    // A copy of the config's text, so a reload long after create_view doesn't depend on the
    // caller's memory.
    std::string start_url;
    // Recent web process ends, to stop reloading a page that keeps killing it.
    std::vector<std::chrono::steady_clock::time_point> ends;
};

const char* describe(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "was terminated";
    }
    return "ended";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& reloader = *static_cast<Reloader*>(data);
    const auto now = std::chrono::steady_clock::now();
    auto& ends = reloader.ends;
    // Ends older than the window are dropped before counting. With ends at 0, 10, 20, 30 and 40 s,
    // a sixth at 50 s makes six and stops the reloading; at 61 s the first has expired, five
    // remain and the page is loaded again.
    ends.erase(std::remove_if(ends.begin(), ends.end(), [&](auto t) { return now - t > RELOAD_WINDOW; }), ends.end());
    ends.push_back(now);
    if (ends.size() > MAX_RELOADS) {
        log_error("the web process {} {} times within a minute; not reloading", describe(reason), ends.size());
        return;
    }
    log_error("the web process {}; reloading the start page", describe(reason));
    webkit_web_view_load_uri(view, reloader.start_url.c_str());
}

void on_dispatched(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    // Finishing yields either a value or an error, and whichever comes is owned here. What the
    // script returned is not used, so the value is just released.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        g_object_unref(value);
        return;
    }
    log_warn("couldn't dispatch an event to the page: {}", error->message);
    g_error_free(error);
}

} // namespace

GtkWidget* create_view(const WebViewConfig* config) {
    WebKitWebContext* context = create_web_context(*config);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config->developer_extras);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // WebKit takes the context and the content manager at construction only, hence g_object_new.
    // The view holds its own references, so the local ones to settings and content are dropped
    // below.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", content, nullptr));
    g_object_unref(settings);
    install_bridge(view, content, *config);
    g_object_unref(content);
    install_page_policy(view, *config);
    // The view's own; it goes with the view.
    g_object_set_data_full(G_OBJECT(view), "corvila-web-context", context, g_object_unref);

    // The closure owns the Reloader: its destroy function deletes it when the handler goes, at the
    // latest with the view.
    g_signal_connect_data(
        view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), new Reloader{config->start_url, {}},
        [](gpointer p, GClosure*) { delete static_cast<Reloader*>(p); }, GConnectFlags(0));
    // Comes last, so the bridge, the policy and the crash handler are in place for the very first
    // page.
    webkit_web_view_load_uri(view, config->start_url);
    return GTK_WIDGET(view);
}

void dispatch_event(GtkWidget* view, const char* name, const char* json_text) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(json_text));
    // The dictionary's keys become the function's parameters, so quotes in the JSON can't break
    // the script. The payload crosses as plain text. -1 means a null-terminated script.
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), DISPATCH_CALL, -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr, nullptr,
                                                   on_dispatched, nullptr);
}

} // namespace corvila::shell::webview
