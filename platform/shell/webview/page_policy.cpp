/*
 * Decides what the view may show and how it behaves towards the desktop. Navigation passes two
 * checks: on_decide_policy sends links out before they load, and on_load_changed stops a
 * main-frame load that turns out to be outside the app's prefixes and returns to the start page.
 * Context menus, script dialogs and button presses have handlers of their own. The handlers that
 * need settings share one Policy, which install_page_policy attaches to the view.
 */
#include "platform/shell/webview/webview.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace corvila::shell::webview {
namespace {

// Prefixes and start address are copied into strings, so handlers don't depend on the config's
// text after installation.
struct Policy {
    std::vector<std::string> app_prefixes;
    std::string start_url;
    bool plain_context_menu;
    WebViewCallbacks callbacks;

    // A plain, case-sensitive prefix test; with no prefixes, no address counts as the app's.
    bool is_app(std::string_view uri) const {
        for (const auto& p : app_prefixes)
            if (uri.starts_with(p)) return true;
        return false;
    }
};

// Links leave for the desktop: a new window, a link opened with Ctrl or Shift, or any
// link click to another page. No remote page ever loads in the window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto& policy = *static_cast<Policy*>(data);
    // Response decisions are left to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const bool modified = (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    // A plain click on an app link loads here; the same click with Ctrl goes out, as does a plain
    // click on a remote link. A script setting the location to a remote page isn't a link click,
    // so it passes here and is left to on_load_changed.
    if (new_window || (link && (modified || !policy.is_app(target)))) {
        // Without an address there is nothing to hand out, but the navigation is still cancelled.
        if (uri) policy.callbacks.external_link(policy.callbacks.data, uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Other loads may be a frame's; a main-frame load is caught when it starts.
    return FALSE;
}

// The main frame's load, checked at every step before it finishes.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    const auto& policy = *static_cast<Policy*>(data);
    // A load the page starts itself shows its URI only once it redirects or commits.
    if (event == WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    // The start address must itself match a prefix; otherwise its own load would be stopped here
    // and requested again without end.
    if (!uri || policy.is_app(uri)) return;
    log_warn("the window shows only the app's pages; {} was stopped", uri);
    webkit_web_view_stop_loading(view);
    // Not from inside the load's own signal, which would take it back.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // The idle source holds a reference to the view until it is removed, so the view, and
            // the policy stored on it, still exist when this runs.
            auto* view = WEBKIT_WEB_VIEW(data);
            const auto* policy = static_cast<Policy*>(g_object_get_data(G_OBJECT(view), "corvila-page-policy"));
            if (policy) webkit_web_view_load_uri(view, policy->start_url.c_str());
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer data) {
    const auto& policy = *static_cast<Policy*>(data);
    // FALSE lets WebKit show the menu, here untouched and at the end with the browser entries
    // removed.
    if (!policy.plain_context_menu) return FALSE;
    for (GList* item = webkit_context_menu_get_items(menu); item;) {
        // Read before the switch, because removing the entry also frees its list node.
        GList* next = item->next;
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        switch (webkit_context_menu_item_get_stock_action(entry)) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            webkit_context_menu_remove(menu, entry);
            break;
        default:
            break;
        }
        item = next;
    }
    return FALSE;
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
    // Anything but OK, including Escape or closing the dialog, counts as a refusal. The answer
    // must be set before the close below, which lets the page's script continue.
    if (webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
    webkit_script_dialog_close(script_dialog);
    // Gives back the reference taken when the response signal was connected.
    webkit_script_dialog_unref(script_dialog);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// alert() and confirm() as the desktop's own message dialogs, answered asynchronously.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script_dialog, gpointer) {
    const auto type = webkit_script_dialog_get_dialog_type(script_dialog);
    // Other kinds, such as prompt(), fall through to WebKit's own dialogs.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The page's message goes in as an argument to "%s", so a percent sign in it is shown as text
    // and not read as a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr,
                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                               type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                               webkit_script_dialog_get_message(script_dialog));
    // The extra reference keeps the script dialog open after this handler returns; without it
    // WebKit would be free to close it before the user answers.
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), webkit_script_dialog_ref(script_dialog));
    gtk_widget_show(dialog);
    return TRUE;
}

gboolean on_button_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
    const auto& policy = *static_cast<Policy*>(data);
    // The event is lent for the duration of the call; a receiver that wants to keep it must copy
    // it. FALSE below lets the view handle the press as usual.
    policy.callbacks.button_press(policy.callbacks.data, view, event);
    return FALSE;
}

} // namespace

void install_page_policy(WebKitWebView* view, const WebViewConfig& config) {
    auto* policy = new Policy{{}, config.start_url, config.plain_context_menu, config.callbacks};
    for (const char* const* p = config.app_prefixes; p && *p; ++p)
        policy->app_prefixes.emplace_back(*p);
    // The view owns the policy and frees it at its own end, so the handlers below can use the bare
    // pointer. The key is the one the idle callback in on_load_changed looks up.
    g_object_set_data_full(G_OBJECT(view), "corvila-page-policy", policy,
                           [](gpointer p) { delete static_cast<Policy*>(p); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), policy);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), policy);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), policy);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), policy);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), policy);
}

// Does nothing unless developer extras are on. The state is a flag on the view written only here:
// it is absent at first, so the first call shows the inspector and sets it, and the next closes
// the inspector and clears it.
void toggle_inspector(GtkWidget* widget) {
    auto* view = WEBKIT_WEB_VIEW(widget);
    if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) return;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    const bool open = g_object_get_data(G_OBJECT(view), "corvila-inspector-open") != nullptr;
    if (open)
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
    g_object_set_data(G_OBJECT(view), "corvila-inspector-open", open ? nullptr : GINT_TO_POINTER(1));
}

} // namespace corvila::shell::webview
