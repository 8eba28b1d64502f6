#pragma once
// The web view module's insides: WebKit types, never seen by the shell.
#include "platform/shell/webview_module.hpp"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <string>
#include <utility>

namespace corvila::shell::webview {

// Hands a finished line to the shell's log, once the shell has called the entry.
void log_text(WebViewLogLevel level, const std::string& text);

template <typename... A> void log_warn(fmt::format_string<A...> f, A&&... a) {
    log_text(WebViewLogLevel::warn, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A> void log_error(fmt::format_string<A...> f, A&&... a) {
    log_text(WebViewLogLevel::error, fmt::format(f, std::forward<A>(a)...));
}

// Own context with an explicit website data manager, the sandbox as asked, and the
// corvila scheme.
WebKitWebContext* create_web_context(const WebViewConfig& config);

// Answers corvila:// requests from the asset table.
void register_app_scheme(WebKitWebContext* context, const AssetTable& assets);

// The command bridge: the page's script and its message handler.
void install_bridge(WebKitWebView* view, WebKitUserContentManager* content, const WebViewConfig& config);

// Links out, main-frame loads of other pages, the context menu, alert() and confirm(),
// and the presses drags start from.
void install_page_policy(WebKitWebView* view, const WebViewConfig& config);

// WebViewModule's functions.
GtkWidget* create_view(const WebViewConfig* config);
void dispatch_event(GtkWidget* view, const char* name, const char* json_text);
void reply(WebViewReply* pending, const char* json_text);
void toggle_inspector(GtkWidget* view);

} // namespace corvila::shell::webview
