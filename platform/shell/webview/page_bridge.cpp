/*
 * Carries string messages from the page to the host and the host's answers back. install_bridge
 * adds the page script and the message handler; on_message wraps each message's reply in a
 * WebViewReply and passes it to the host's callback. The host answers through reply, which settles
 * the call and frees the wrapper.
 */
#include "platform/shell/webview/webview.hpp"

#include <memory>
#include <string>
#include <vector>

namespace corvila::shell {
// The module's side of a pending call: WebKit's reply and the value's context.
struct WebViewReply {
    // Both are references of our own, taken in on_message and released in reply.
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};
} // namespace corvila::shell

namespace corvila::shell::webview {
namespace {

constexpr const char* HANDLER = "corvila";

struct Bridge {
    WebViewCallbacks callbacks;
    GtkWidget* view;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto& bridge = *static_cast<Bridge*>(data);
    // The extra references let the host answer after this handler has returned.
    auto* pending = new WebViewReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    // A message that isn't a string reaches the host as null text, still with a reply to answer.
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    bridge.callbacks.message(bridge.callbacks.data, bridge.view, text, pending);
    g_free(text);
    return TRUE;
}

} // namespace

// Call once per pending reply: it is deleted here and must not be used afterwards.
void reply(WebViewReply* pending, const char* json_text) {
    JSCValue* value = jsc_value_new_string(pending->context, json_text);
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
}

void install_bridge(WebKitWebView* view, WebKitUserContentManager* content, const WebViewConfig& config) {
    // Only in the top frame of the app's own pages; frames and other pages still see the
    // message handler, which is why every call carries the script's nonce.
    std::vector<const char*> allow;
    std::vector<std::string> patterns;
    for (const char* const* p = config.app_prefixes; p && *p; ++p)
        patterns.push_back(std::string(*p) + "*");
    for (const auto& p : patterns)
        allow.push_back(p.c_str());
    allow.push_back(nullptr);
    WebKitUserScript* script =
        webkit_user_script_new(config.bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
    g_signal_connect_data(
        content, "script-message-with-reply-received::corvila", G_CALLBACK(on_message),
        new Bridge{config.callbacks, GTK_WIDGET(view)}, [](gpointer p, GClosure*) { delete static_cast<Bridge*>(p); },
        GConnectFlags(0));
}

} // namespace corvila::shell::webview
