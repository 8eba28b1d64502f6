/*
 * Routes a command name sent by the page to the function that carries it out, and sees to the
 * reply. dispatch_call parses the text, wraps the reply in a PendingCall and looks the name up in
 * COMMANDS, a fixed table in which a null handler marks a name that is known but not carried out
 * on this platform. Handlers answer through ok or fail, or move the PendingCall away and answer
 * from a later callback. The state that ties this together is reply_: the object that holds it
 * non-null still owes the page an answer.
 */
#include "platform/shell/commands.hpp"

#include "platform/shell/command_handlers.hpp"

#include <array>

namespace corvila::shell {
namespace {

// clang-format off
constexpr std::array COMMANDS = std::to_array<Command>({
    // application
    {"app.name", app_name}, {"app.version", app_version}, {"app.identifier", app_identifier},
    {"app.bundle_type", app_bundle_type}, {"app.shell_version", app_shell_version},
    {"app.register_listener", answer_null}, {"app.remove_listener", answer_null},
    {"app.supports_multiple_windows", answer_false},
    // events: the page's own bus; emits come back to it
    {"event.listen", answer_null}, {"event.unlisten", answer_null}, {"event.emit", event_emit},
    {"event.emit_to", event_emit},
    // images: no image resources here
    {"image.new", nullptr}, {"image.from_bytes", nullptr}, {"image.from_path", nullptr}, {"image.rgba", nullptr},
    {"image.size", nullptr},
    // menus: GTK 3 has no application menu
    {"menu.new", nullptr}, {"menu.append", nullptr}, {"menu.prepend", nullptr}, {"menu.insert", nullptr},
    {"menu.remove", nullptr}, {"menu.remove_at", nullptr}, {"menu.items", nullptr}, {"menu.get", nullptr},
    {"menu.popup", nullptr}, {"menu.create_default", nullptr}, {"menu.set_as_app_menu", nullptr},
    {"menu.set_as_window_menu", nullptr}, {"menu.set_as_windows_menu", nullptr}, {"menu.set_as_help_menu", nullptr},
    {"menu.text", nullptr}, {"menu.set_text", nullptr}, {"menu.is_enabled", nullptr}, {"menu.set_enabled", nullptr},
    {"menu.set_accelerator", nullptr}, {"menu.is_checked", nullptr}, {"menu.set_checked", nullptr},
    {"menu.set_icon", nullptr},
    // paths
    {"path.resolve_directory", path_resolve_directory}, {"path.resolve", path_resolve},
    {"path.normalize", path_normalize}, {"path.join", path_join}, {"path.dirname", path_dirname},
    {"path.extname", path_extname}, {"path.basename", path_basename}, {"path.is_absolute", path_is_absolute},
    // resources
    {"resources.close", answer_null},
    // tray: needs a library GTK 3 lacks
    {"tray.new", nullptr}, {"tray.get_by_id", nullptr}, {"tray.remove_by_id", nullptr}, {"tray.set_icon", nullptr},
    {"tray.set_menu", nullptr}, {"tray.set_tooltip", nullptr}, {"tray.set_title", nullptr},
    {"tray.set_visible", nullptr}, {"tray.set_temp_dir_path", nullptr}, {"tray.set_icon_as_template", nullptr},
    {"tray.set_show_menu_on_left_click", nullptr}, {"tray.set_icon_with_as_template", nullptr},
    // webview
    {"webview.list", webview_list}, {"webview.position", webview_position}, {"webview.size", webview_size},
    {"webview.toggle_devtools", webview_toggle_devtools},
    // window: queries, and the three operations the page needs
    {"window.scale_factor", window_scale_factor}, {"window.inner_position", window_position},
    {"window.outer_position", window_position}, {"window.inner_size", window_size},
    {"window.outer_size", window_outer_size}, {"window.is_fullscreen", window_is_fullscreen},
    {"window.is_minimized", window_is_minimized}, {"window.is_maximized", window_is_maximized},
    {"window.is_focused", window_is_focused}, {"window.is_decorated", window_is_decorated},
    {"window.is_resizable", window_is_resizable}, {"window.is_maximizable", answer_true},
    {"window.is_minimizable", answer_true}, {"window.is_closable", answer_true},
    {"window.is_visible", window_is_visible}, {"window.is_enabled", window_is_enabled},
    {"window.is_always_on_top", answer_false}, {"window.is_always_on_bottom", answer_false},
    {"window.title", window_title}, {"window.current_monitor", window_current_monitor},
    {"window.primary_monitor", window_primary_monitor}, {"window.monitor_from_point", window_monitor_from_point},
    {"window.available_monitors", window_available_monitors}, {"window.cursor_position", window_cursor_position},
    {"window.theme", window_theme}, {"window.label", window_label}, {"window.all_windows", webview_list},
    {"window.internal_toggle_maximize", window_toggle_maximize}, {"window.start_dragging", window_start_dragging},
    {"window.toggle_maximize", window_toggle_maximize}, {"window.set_theme", window_set_theme},
    // clipboard
    {"clipboard.has_text", clipboard_has_text}, {"clipboard.read_text", clipboard_read_text},
    {"clipboard.write_text", clipboard_write_text}, {"clipboard.has_html", clipboard_has_html},
    {"clipboard.read_html", clipboard_read_html}, {"clipboard.write_html", clipboard_write_html},
    {"clipboard.has_rtf", clipboard_has_rtf}, {"clipboard.read_rtf", clipboard_read_rtf},
    {"clipboard.write_rtf", clipboard_write_rtf}, {"clipboard.has_image", clipboard_has_image},
    {"clipboard.read_image", clipboard_read_image}, {"clipboard.write_image", clipboard_write_image},
    {"clipboard.has_files", clipboard_has_files}, {"clipboard.read_files", clipboard_read_files},
    {"clipboard.write_files", clipboard_write_files}, {"clipboard.clear", clipboard_clear},
    {"clipboard.start_monitor", clipboard_start_monitor}, {"clipboard.stop_monitor", clipboard_stop_monitor},
    {"clipboard.image_save_path", clipboard_image_save_path},
    // dialogs
    {"dialog.message", dialog_message}, {"dialog.open", dialog_open}, {"dialog.save", dialog_save},
    // drag out
    {"drag.start", drag_start},
    // opener
    {"opener.open_url", opener_open_url}, {"opener.reveal_item", opener_reveal_item},
    {"opener.open_path", opener_open_path},
});
// clang-format on

static_assert(COMMANDS.size() == 121);

} // namespace

// The span views COMMANDS itself, which has static storage, so it stays valid for the whole run.
// Entries with a null handler are included.
std::span<const Command> allowed_commands() { return COMMANDS; }

// Walks the table from the top and compares whole names, so with a duplicate the first entry would
// win. Null means the name isn't listed; an entry whose handler is null is a different result, and
// callers have to check for both.
const Command* find_command(std::string_view name) {
    for (const Command& c : COMMANDS)
        if (c.name == name) return &c;
    return nullptr;
}

// Moves the duty to reply along with the call. The source keeps impl_ and view_, but its command
// name and arguments are moved out, so a handler has to read what it needs from them before it
// moves the call.
PendingCall::PendingCall(PendingCall&& other) noexcept
    : impl_(other.impl_), view_(other.view_), call_(std::move(other.call_)), reply_(other.reply_) {
    // Without this both objects would hold the reply, and the source's destructor would answer a
    // call that is still waiting in a callback.
    other.reply_ = nullptr;
}

PendingCall::~PendingCall() {
    // A moved-from or already answered call has a null reply_ and stays silent here. If the
    // handler of app.name returned without answering or moving its call, the page would get
    // "app.name was not answered".
    if (reply_) fail(call_.cmd + " was not answered");
}

void PendingCall::answer(const std::string& text) {
    // A second ok or fail stops here, so the first answer stands.
    if (!reply_) return;
    WebViewReply* reply = reply_;
    // Cleared before the reply goes out, so that an answer made from within the reply call finds
    // nothing left to send.
    reply_ = nullptr;
    impl_->webview.get().reply(reply, text.c_str());
}

void PendingCall::ok(const Json& value) { answer(answer_value(value)); }
void PendingCall::fail(std::string_view error) { answer(answer_error(error)); }

void dispatch_call(Shell::Impl& impl, GtkWidget* view, const char* text, WebViewReply* reply) {
    BridgeCall parsed;
    try {
        parsed = parse_call(text, impl.nonce);
    } catch (const CommandError& e) {
        // No PendingCall exists yet, so nothing else would answer this reply; the error goes out
        // on it directly.
        impl.webview.get().reply(reply, answer_error(e.what()).c_str());
        return;
    }
    // From here on call owns the reply. It lives until this function returns, so a handler that
    // means to answer later has to move it out.
    PendingCall call(impl, view, std::move(parsed), reply);
    try {
        // These three names are matched before the table and aren't in it, so find_command returns
        // null for them.
        if (call.cmd() == "show_finder_info") return show_finder_info(call);
        if (call.cmd() == "open_terminal") return open_terminal(call);
        if (call.cmd() == "share_files") return share_files(call);
        const Command* command = find_command(call.cmd());
        // The null test has to come before the handler is read. An unlisted menu.foo gets
        // "menu.foo not allowed", while menu.new is listed with a null handler and gets "menu.new
        // isn't supported on Linux".
        if (!command) return call.fail(call.cmd() + " not allowed");
        if (!command->handler) return call.fail(call.cmd() + " isn't supported on Linux");
        command->handler(call);
    } catch (const CommandError& e) {
        // If the handler moved the call before it threw, reply_ is null here and fail does
        // nothing; the new owner still holds the reply.
        call.fail(e.what());
    } catch (const std::exception& e) {
        // A CommandError just becomes the page's error; other exceptions are logged as well.
        LOG.error("{} failed: {}", call.cmd(), e.what());
        call.fail(e.what());
    }
}

} // namespace corvila::shell
