#include "platform/shell/webview/webview.hpp"

#include "platform/shell/assets.hpp"

namespace corvila::shell::webview {
namespace {

// Without a table every request answers "not found"; the window still comes up.
constexpr AssetTable NO_ASSETS{nullptr, 0};

} // namespace

WebKitWebContext* create_web_context(const WebViewConfig& config) {
    // Explicit folders, so corvila://localhost keeps its localStorage across starts.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", config.data_dir, "base-cache-directory", config.cache_dir, nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // Must be decided before the first view exists.
    webkit_web_context_set_sandbox_enabled(context, config.sandbox);
    register_app_scheme(context, config.assets ? *config.assets : NO_ASSETS);
    return context;
}

} // namespace corvila::shell::webview
