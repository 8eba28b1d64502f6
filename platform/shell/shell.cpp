#include "platform/shell/app_handle.hpp"
#include "platform/shell/config.hpp"
#include "platform/shell/event_name.hpp"
#include "platform/shell/shell_impl.hpp"

#include <cstdlib>
#include <functional>

namespace corvila::shell {
namespace {

void on_quit(GSimpleAction*, GVariant*, gpointer app) { g_application_quit(G_APPLICATION(app)); }

void on_startup(GApplication* app, gpointer) {
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(on_quit), app);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
    g_object_unref(quit);
    const char* accels[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(GTK_APPLICATION(app), "app.quit", accels);
}

// Setup first, so the folders exist (0700) before WebKit writes in them; later
// activations only bring the window forward. WebKit starts loading only then, as no
// thread can be created while the dynamic loader binds it and the back end's start
// creates several; it loads while GTK builds the window.
void on_activate(GApplication*, gpointer data) {
    auto& impl = *static_cast<Shell::Impl*>(data);
    if (impl.activated) {
        if (impl.window) gtk_window_present(impl.window);
        return;
    }
    impl.activated = true;
    if (impl.options.setup) impl.options.setup(impl.owner);
    impl.webview.start();
    impl.window = create_main_window(impl);
    impl.view = create_main_view(impl);
    show_main_window(impl);
}

// Always queued, never run in place: g_main_context_invoke would run `fn` on the
// calling thread whenever that thread can take the idle main context (before the loop
// starts or after it ends), and GTK must only be touched from the main thread.
void on_main_loop(std::function<void()> fn) {
    using Fn = std::function<void()>;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
            (*static_cast<Fn*>(p))();
            return G_SOURCE_REMOVE;
        },
        new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

} // namespace

Shell::Impl::Impl(Shell& owner_, ShellOptions options_)
    : owner(owner_), options(std::move(options_)),
      start_url(shell::start_url(std::getenv("CORVILA_DEV_URL"), dev_build())),
      app(gtk_application_new(APP_ID.data(), G_APPLICATION_NON_UNIQUE)), sandbox_problem(probe_sandbox()) {
    // No bundled resources (menus, icons) to look for. Looking would load the icon and
    // CSS themes at start-up, some 50 ms before the setup step can start the back end;
    // the window loads them anyway when it is built.
    g_application_set_resource_base_path(G_APPLICATION(app), nullptr);
    g_signal_connect(app, "startup", G_CALLBACK(on_startup), nullptr);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), this);
}

Shell::Impl::~Impl() {
    if (last_press) gdk_event_free(last_press);
    g_clear_object(&app);
}

Shell::Shell(ShellOptions options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

Shell::~Shell() = default;

std::optional<std::string> Shell::emit(std::string name, std::string json_text) {
    if (!valid_event_name(name)) return "invalid event name " + name;
    on_main_loop([impl = impl_.get(), name = std::move(name), json = std::move(json_text)] {
        if (!impl->view) {
            LOG.debug("event {} dropped: no page yet", name);
            return;
        }
        dispatch_event(*impl, name, json);
    });
    return std::nullopt;
}

std::optional<std::string> emit_to_window(std::string name, std::string json_text) {
    Shell* shell = app_handle();
    if (!shell) return std::string("the Corvila window isn't available");
    if (auto error = shell->emit(std::move(name), std::move(json_text)))
        return "couldn't reach the Corvila window: " + *error;
    shell->raise_main_window();
    return std::nullopt;
}

void Shell::raise_main_window() {
    on_main_loop([impl = impl_.get()] {
        if (!impl->window) return;
        gtk_window_deiconify(impl->window);
        gtk_widget_show(GTK_WIDGET(impl->window));
        gtk_window_present(impl->window);
    });
}

int run_event_loop(Shell& shell) {
    // No arguments: desktop mode ignores its command line, and GApplication would
    // otherwise refuse file names it cannot open.
    return g_application_run(G_APPLICATION(shell.impl().app), 0, nullptr);
}

[[noreturn]] void run_shell(ShellOptions options) {
    // Never freed: the process ends below without destructors, while back-end threads
    // may still hold the handle.
    auto* shell = new Shell(std::move(options));
    run_event_loop(*shell);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    if (auto* root = spdlog::default_logger_raw()) root->flush();
    std::_Exit(0);
}

} // namespace corvila::shell
