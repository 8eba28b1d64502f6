#include "platform/shell/command_handlers.hpp"
#include "platform/shell/desktop.hpp"

namespace corvila::shell {
namespace {

constexpr const char* DRAG_URIS = "corvila-drag-uris";

void on_drag_data_get(GtkWidget* source, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer) {
    auto* uris = static_cast<GStrv>(g_object_get_data(G_OBJECT(source), DRAG_URIS));
    if (uris) gtk_selection_data_set_uris(selection, uris);
}

} // namespace

// Files dragged out of the window, from the press the page's dragstart came from. The
// window is the source: the view's own drag handlers stay out of it.
void drag_start(PendingCall& call) {
    const auto paths = string_list_arg(call.args(), "paths", call.cmd());
    if (paths.empty()) throw CommandError("nothing to drag");
    const GdkEvent* press = call.impl().last_press;
    if (!press || press->type != GDK_BUTTON_PRESS) throw CommandError("no button is pressed on the window");
    GStrv uris = g_new0(gchar*, paths.size() + 1);
    for (std::size_t i = 0; i < paths.size(); ++i)
        uris[i] = g_strdup(file_uri(checked_path(paths[i])).c_str());

    GtkWidget* source = GTK_WIDGET(call.impl().window);
    g_object_set_data_full(G_OBJECT(source), DRAG_URIS, uris, reinterpret_cast<GDestroyNotify>(g_strfreev));
    if (!g_object_get_data(G_OBJECT(source), "corvila-drag-source")) {
        g_signal_connect(source, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
        g_object_set_data(G_OBJECT(source), "corvila-drag-source", GINT_TO_POINTER(1));
    }
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // The press was on the view; the drag starts where it was, in the window's terms.
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(call.view(), source, static_cast<int>(press->button.x),
                                     static_cast<int>(press->button.y), &x, &y);
    gtk_drag_begin_with_coordinates(source, targets, GDK_ACTION_COPY, static_cast<gint>(press->button.button),
                                    const_cast<GdkEvent*>(press), x, y);
    gtk_target_list_unref(targets);
    call.ok();
}

} // namespace corvila::shell
