/*
 * Builds the web view and connects it to the shell. create_main_view gathers folders, sandbox
 * state, page prefixes and the bridge script into one WebViewConfig; afterwards the view's
 * callbacks lead page messages to dispatch_call, external links to the desktop and button presses
 * to last_press. Events travel the other way, through dispatch_event.
 */
#include "platform/shell/bridge.hpp"
#include "platform/shell/commands.hpp"
#include "platform/shell/config.hpp"
#include "platform/shell/shell_impl.hpp"

#include <cerrno>

namespace corvila::shell {
namespace {

// Created here, 0700 like every folder of ours (WebKit would make it 0755): the
// cache holds HSTS data and the site's stored responses.
std::string webkit_folder(const std::filesystem::path& base) {
    // An empty base yields an empty folder, which or_null turns into null for the config. A failed
    // mkdir is only logged, and the path is still passed on.
    if (base.empty()) return {};
    std::string folder = (base / "webkit").string();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) LOG.warn("couldn't create {}: {}", folder, g_strerror(errno));
    return folder;
}

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

void on_message(void* data, GtkWidget* view, const char* text, WebViewReply* reply) {
    dispatch_call(*static_cast<Shell::Impl*>(data), view, text, reply);
}

void on_external_link(void*, const char* uri) {
    if (const std::string error = open_with_desktop(uri); !error.empty()) LOG.warn("couldn't open a link: {}", error);
}

// GTK's event is valid only during the signal, so a copy is kept for window_start_dragging. The
// previous copy is freed first, leaving at most one.
void on_button_press(void* data, GtkWidget*, const void* event) {
    auto& impl = *static_cast<Shell::Impl*>(data);
    if (impl.last_press) gdk_event_free(impl.last_press);
    impl.last_press = gdk_event_copy(static_cast<const GdkEvent*>(event));
}

} // namespace

GtkWidget* create_main_view(Shell::Impl& impl) {
    // The config holds bare char pointers into these local strings, so they must stay alive until
    // create_view returns.
    const std::string data = webkit_folder(impl.options.data_dir);
    const std::string cache = webkit_folder(impl.options.cache_dir);
    // Any text here switches `.sandbox` off below, so that pages still load on machines that
    // refuse namespaces.
    const std::string problem = impl.sandbox_problem.get();
    if (!problem.empty()) LOG.warn("web content runs without the WebKit sandbox: {}", problem);
    const auto prefixes = app_prefixes(impl.start_url);
    // The list ends at its first null. With an empty second prefix, or_null ends it after one
    // entry.
    const char* prefix_list[] = {prefixes[0].c_str(), or_null(prefixes[1]), nullptr};
    const std::string script = bridge_script(impl.nonce);
    const WebViewConfig config{
        .assets = impl.options.assets,
        .data_dir = or_null(data),
        .cache_dir = or_null(cache),
        .start_url = impl.start_url.c_str(),
        .sandbox = problem.empty(),
        .developer_extras = dev_build(),
        .app_prefixes = prefix_list,
        .bridge_script = script.c_str(),
        .plain_context_menu = !dev_build(),
        .callbacks = view_callbacks(impl),
    };
    return impl.webview.get().create_view(&config);
}

WebViewCallbacks view_callbacks(Shell::Impl& impl) { return {on_message, on_external_link, on_button_press, &impl}; }

// The sizes are passed explicitly, so a NUL inside either text fails the check too; c_str() would
// otherwise cut the text short there.
void dispatch_event(Shell::Impl& impl, const std::string& name, const std::string& json_text) {
    // GVariant strings must be UTF-8 without NULs, which JSON text always is.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
        !g_utf8_validate(json_text.data(), static_cast<gssize>(json_text.size()), nullptr)) {
        LOG.warn("an event was dropped: its name or payload is not UTF-8");
        return;
    }
    impl.webview.get().dispatch_event(impl.view, name.c_str(), json_text.c_str());
}

} // namespace corvila::shell
