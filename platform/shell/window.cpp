/*
 * Builds the main window from the constants in MAIN_WINDOW and, as a separate step, puts the web
 * view into it and shows it. Both impl.window and impl.view must be set before show_main_window
 * runs.
 */
#include "platform/shell/config.hpp"
#include "platform/shell/shell_impl.hpp"

namespace corvila::shell {

GtkWindow* create_main_window(Shell::Impl& impl) {
    const WindowConfig& cfg = MAIN_WINDOW;
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(impl.app));
    gtk_window_set_title(window, cfg.title);
    gtk_window_set_role(window, cfg.label);
    gtk_window_set_default_size(window, cfg.width, cfg.height);
    // GTK applies the minimum itself, so it holds without a window manager too.
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Wraps the icon's pixels without copying them, so WINDOW_ICON must stay in memory. They are
    // RGBA, four bytes a pixel with no padding between rows; the pixbuf holds its own reference to
    // the bytes.
    GBytes* pixels = g_bytes_new_static(WINDOW_ICON.data(), WINDOW_ICON.size());
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, ICON_SIZE, ICON_SIZE, ICON_SIZE * 4);
    g_bytes_unref(pixels);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
    return window;
}

void show_main_window(Shell::Impl& impl) {
    gtk_container_add(GTK_CONTAINER(impl.window), impl.view);
    gtk_widget_show_all(GTK_WIDGET(impl.window));
}

} // namespace corvila::shell
