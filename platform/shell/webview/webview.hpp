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

// WebViewModule::create_view and ::dispatch_event.
GtkWidget* create_view(const WebViewConfig* config);
void dispatch_event(GtkWidget* view, const char* name, const char* json_text);

} // namespace corvila::shell::webview
