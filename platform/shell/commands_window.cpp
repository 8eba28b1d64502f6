/*
 * Answers the page's questions about the window, its view, the monitors and the pointer, and
 * carries out a few window actions. Handlers that touch the window get it from window_of, which
 * throws CommandError before GTK could see a null pointer. Window, view and monitor geometry comes
 * from GTK in application pixels and is multiplied by the integer scale factor, so the page gets
 * device pixels. Each handler runs straight through and ends in one reply or an exception.
 */
#include "platform/shell/command_handlers.hpp"
#include "platform/shell/config.hpp"

namespace corvila::shell {
namespace {

// Checked anew on each use, so a handler may call it several times without keeping the pointer.
GtkWindow* window_of(PendingCall& call) {
    if (!call.impl().window) throw CommandError("the window isn't there");
    return call.impl().window;
}

Json position(int x, int y) { return {{"x", x}, {"y", y}}; }
Json size(int w, int h) { return {{"width", w}, {"height", h}}; }

// The state lives on the GdkWindow, which exists only once the widget is realized; before that
// each state reads as false.
bool has_state(PendingCall& call, GdkWindowState state) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_of(call)));
    return gdk && (gdk_window_get_state(gdk) & state) != 0;
}

// A null monitor becomes JSON null, so callers pass on what GDK returned unchecked. Position and
// size are both scaled: a monitor at 1920,0 of 1920x1080 with scale 2 is reported at 3840,0 with
// 3840x2160.
Json monitor_record(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    const char* model = gdk_monitor_get_model(monitor);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // A monitor may have no model name; Json() then gives null, where building a Json from a null
    // char pointer would be invalid.
    return {{"name", model ? Json(model) : Json()},
            {"position", position(r.x * scale, r.y * scale)},
            {"size", size(r.width * scale, r.height * scale)},
            {"scale_factor", scale}};
}

GdkDisplay* display_of(PendingCall& call) { return gtk_widget_get_display(GTK_WIDGET(window_of(call))); }

} // namespace

void webview_list(PendingCall& call) { call.ok(Json::array({MAIN_WINDOW.label})); }
void webview_position(PendingCall& call) { call.ok(position(0, 0)); }

// Measures the web view widget alone, whereas window_size asks the window.
void webview_size(PendingCall& call) {
    GtkAllocation a{};
    gtk_widget_get_allocation(call.view(), &a);
    const int scale = gtk_widget_get_scale_factor(call.view());
    call.ok(size(a.width * scale, a.height * scale));
}

void webview_toggle_devtools(PendingCall& call) {
    call.impl().webview.get().toggle_inspector(call.view());
    call.ok();
}

void window_scale_factor(PendingCall& call) { call.ok(gtk_widget_get_scale_factor(GTK_WIDGET(window_of(call)))); }

// GTK's position is in application pixels: 100,50 at scale 2 is answered as 200,100.
void window_position(PendingCall& call) {
    int x = 0, y = 0;
    gtk_window_get_position(window_of(call), &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_of(call)));
    call.ok(position(x * scale, y * scale));
}

void window_size(PendingCall& call) {
    int w = 0, h = 0;
    gtk_window_get_size(window_of(call), &w, &h);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_of(call)));
    call.ok(size(w * scale, h * scale));
}

// Frame extents include the window manager's decorations, which gtk_window_get_size leaves out.
// They need a GdkWindow; without one, window_size sends the reply instead, and the return keeps
// this handler from sending a second.
void window_outer_size(PendingCall& call) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_of(call)));
    if (!gdk) return window_size(call);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_of(call)));
    call.ok(size(frame.width * scale, frame.height * scale));
}

void window_is_fullscreen(PendingCall& call) { call.ok(has_state(call, GDK_WINDOW_STATE_FULLSCREEN)); }
void window_is_minimized(PendingCall& call) { call.ok(has_state(call, GDK_WINDOW_STATE_ICONIFIED)); }
void window_is_maximized(PendingCall& call) { call.ok(has_state(call, GDK_WINDOW_STATE_MAXIMIZED)); }
// gboolean is an int, so without the cast the page would get 1 or 0 instead of true or false. The
// same holds for the queries below.
void window_is_focused(PendingCall& call) { call.ok(static_cast<bool>(gtk_window_is_active(window_of(call)))); }
void window_is_decorated(PendingCall& call) { call.ok(static_cast<bool>(gtk_window_get_decorated(window_of(call)))); }
void window_is_resizable(PendingCall& call) { call.ok(static_cast<bool>(gtk_window_get_resizable(window_of(call)))); }
// Tells whether the widget is marked as shown; a minimized window still counts as visible.
void window_is_visible(PendingCall& call) {
    call.ok(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_of(call)))));
}
void window_is_enabled(PendingCall& call) {
    call.ok(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(window_of(call)))));
}
// GTK returns null for a window without a title; the page gets an empty string.
void window_title(PendingCall& call) {
    const char* title = gtk_window_get_title(window_of(call));
    call.ok(title ? title : "");
}
void window_label(PendingCall& call) { call.ok(MAIN_WINDOW.label); }

// An unrealized window is on no monitor yet, so the answer is null rather than an error.
void window_current_monitor(PendingCall& call) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_of(call)));
    call.ok(monitor_record(gdk ? gdk_display_get_monitor_at_window(display_of(call), gdk) : nullptr));
}

// GDK returns null when no primary monitor is set, and the page then gets null.
void window_primary_monitor(PendingCall& call) {
    call.ok(monitor_record(gdk_display_get_primary_monitor(display_of(call))));
}

// Coordinates go to GDK unscaled, with fractions cut toward zero: 10.9 becomes 10. A missing one
// is handed to required_arg under its own name, and value_or(0) keeps the conversion defined in
// any case.
void window_monitor_from_point(PendingCall& call) {
    const auto x = optional_number_arg(call.args(), "x", call.cmd()),
               y = optional_number_arg(call.args(), "y", call.cmd());
    if (!x) required_arg(call.args(), "x", call.cmd());
    if (!y) required_arg(call.args(), "y", call.cmd());
    call.ok(monitor_record(gdk_display_get_monitor_at_point(display_of(call), static_cast<int>(x.value_or(0)),
                                                            static_cast<int>(y.value_or(0)))));
}

// With no monitors the loop doesn't run and the page gets an empty array, not null.
void window_available_monitors(PendingCall& call) {
    Json list = Json::array();
    GdkDisplay* display = display_of(call);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        list.push_back(monitor_record(gdk_display_get_monitor(display, i)));
    call.ok(list);
}

// Without a seat or pointer device the answer stays 0,0.
void window_cursor_position(PendingCall& call) {
    GdkSeat* seat = gdk_display_get_default_seat(display_of(call));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    call.ok(position(x, y));
}

// Reads only the prefer-dark setting, so a dark GTK theme picked by name still answers "light".
// The variable must be a gboolean, because g_object_get writes a whole int through the pointer.
void window_theme(PendingCall& call) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    call.ok(dark ? "dark" : "light");
}

// The value is checked before the settings are touched, so a bad one changes nothing. The setting
// belongs to the whole process, not to this window.
void window_set_theme(PendingCall& call) {
    const auto theme = optional_string_arg(call.args(), "theme", call.cmd());
    if (theme && *theme != "dark" && *theme != "light")
        throw CommandError("argument theme of " + call.cmd() + " must be \"light\", \"dark\" or null");
    GtkSettings* settings = gtk_settings_get_default();
    // Null drops the application's own value, so the desktop's setting applies again; storing
    // FALSE would instead pin the light theme.
    if (theme)
        g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == "dark", nullptr);
    else
        gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
    call.ok();
}

// GTK only asks the window manager, which acts later. The reply therefore doesn't prove the new
// state, and a window_is_maximized call right after it may still see the old one.
void window_toggle_maximize(PendingCall& call) {
    if (has_state(call, GDK_WINDOW_STATE_MAXIMIZED))
        gtk_window_unmaximize(window_of(call));
    else
        gtk_window_maximize(window_of(call));
    call.ok();
}

// The window manager takes over the drag and needs the button, root coordinates and timestamp of a
// real press, which the page can't supply; on_button_press in main_view.cpp keeps a copy of the
// latest one. Double and triple clicks have other event types and are refused.
void window_start_dragging(PendingCall& call) {
    const GdkEvent* press = call.impl().last_press;
    if (!press || press->type != GDK_BUTTON_PRESS) throw CommandError("no button is pressed on the window");
    const auto& b = press->button;
    gtk_window_begin_move_drag(window_of(call), static_cast<gint>(b.button), static_cast<gint>(b.x_root),
                               static_cast<gint>(b.y_root), b.time);
    call.ok();
}

} // namespace corvila::shell
