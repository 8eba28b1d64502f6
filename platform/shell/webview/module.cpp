/*
 * Connects the module to its host: the entry point keeps the host's table for logging and returns
 * the module's own table of functions.
 */
#include "platform/shell/webview/webview.hpp"

#include <atomic>

namespace corvila::shell::webview {
namespace {

std::atomic<const WebViewHost*> HOST{nullptr};

const char* webkit_version() {
    // Static, so the returned pointer stays valid after the call.
    static const std::string version =
        fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
    return version.c_str();
}

// Filled by position: the order must match WebViewModule's fields.
constexpr WebViewModule MODULE{WEBVIEW_MODULE_VERSION, &create_view,   &dispatch_event, &reply,
                               &toggle_inspector,      &webkit_version};

} // namespace

void log_text(WebViewLogLevel level, const std::string& text) {
    if (const WebViewHost* host = HOST.load(std::memory_order_acquire); host && host->log)
        host->log(level, text.c_str());
}

} // namespace corvila::shell::webview

extern "C" __attribute__((visibility("default"))) const corvila::shell::WebViewModule*
corvila_webview_module(const corvila::shell::WebViewHost* host) {
    // Stored by pointer, not copied: the host's table must stay valid while the module may log.
    corvila::shell::webview::HOST.store(host, std::memory_order_release);
    return &corvila::shell::webview::MODULE;
}
