/*
 * Builds the WebKit view and carries events from C++ into the page. The view starts with a user
 * script that defines a dispatch function in the page; dispatch_event later calls that function
 * asynchronously, and on_dispatched collects the outcome. When the web process ends, the handler
 * connected here loads the start page again until the ends come too close together. impl is handed
 * to that handler as a bare pointer, so it must outlive the view.
 */
#include "shell/config.hpp"
#include "shell/shell_impl.hpp"

#include <algorithm>

namespace corvila::shell {
namespace {

// Installed in every page at document start: the shell's events arrive as window
// events whose detail is the parsed JSON. Data only ever travels as bound arguments.
constexpr const char* DISPATCHER = R"js(
Object.defineProperty(window, "__corvilaDispatch", {
  value: (name, payload) => {
    window.dispatchEvent(new CustomEvent(name, { detail: JSON.parse(payload) }));
  },
});
)js";

// The body of an async function whose free names, name and payload, are bound from the dictionary
// keys in dispatch_event; the spellings must match.
constexpr const char* DISPATCH_CALL = "window.__corvilaDispatch(name, payload);";

// More ends than this within the window means the page itself kills the web process;
// reloading it again would only spin.
constexpr std::size_t MAX_RELOADS = 5;
constexpr auto RELOAD_WINDOW = std::chrono::seconds(60);

const char* describe(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was terminated";
    }
    return "ended";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& impl = *static_cast<Shell::Impl*>(data);
    const auto now = std::chrono::steady_clock::now();
    auto& ends = impl.web_process_ends;
    // Old ends are dropped before the new one is counted. With ends at 0, 10, 20, 30 and 40 s, one
    // at 50 s is the sixth and stops the reloading; at 61 s the first has expired, the count is
    // five and the page loads again.
    ends.erase(std::remove_if(ends.begin(), ends.end(), [&](auto t) { return now - t > RELOAD_WINDOW; }), ends.end());
    ends.push_back(now);
    if (ends.size() > MAX_RELOADS) {
        LOG.error("the web process {} {} times within a minute; not reloading", describe(reason), ends.size());
        return;
    }
    LOG.error("the web process {}; reloading the start page", describe(reason));
    webkit_web_view_load_uri(view, impl.start_url.c_str());
}

void on_dispatched(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    // Finishing hands over a reference to the script's result, even when that is undefined, so a
    // null value means failure, such as JSON.parse throwing in the page.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        g_object_unref(value);
        return;
    }
    LOG.warn("couldn't dispatch an event to the page: {}", error->message);
    g_error_free(error);
}

} // namespace

WebKitWebView* create_web_view(Shell::Impl& impl) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, dev_build());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(DISPATCHER, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // The script is already in the content manager, so the first page loaded has the dispatcher
    // too. The view holds its own references to settings and content, hence the two releases
    // below.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "settings", settings,
                                              "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &impl);
    return view;
}

void dispatch_event(WebKitWebView* view, const std::string& name, const std::string& json_text) {
    // GVariant strings must be UTF-8; JSON text always is.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
        !g_utf8_validate(json_text.data(), static_cast<gssize>(json_text.size()), nullptr)) {
        LOG.warn("an event was dropped: its name or payload is not UTF-8");
        return;
    }
    // Validating with explicit lengths also refused embedded NUL bytes, so the c_str() calls below
    // pass the whole text.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(json_text.c_str()));
    webkit_web_view_call_async_javascript_function(view, DISPATCH_CALL, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, on_dispatched, nullptr);
}

} // namespace corvila::shell
