/*
 * Shows a popover at a point of the web view with four ways to share files: by mail, clipboard,
 * another program or the file manager. The file list hangs on the popover as object data, and each
 * click handler finds it by walking up from its button. At most one popover is kept, in SHOWN; a
 * new one destroys the old. Failures after a click are logged, as the page's call may already be
 * answered.
 */
#include "platform/shell/share_popover.hpp"

#include "error/app_error.hpp"
#include "platform/shell/desktop.hpp"

#include <cmath>
#include <memory>

namespace corvila::shell {
namespace {

GtkWidget* SHOWN = nullptr; // main thread only

// The files a picker shares, as given and as file URIs.
struct SharedFiles {
    // Both lists have the same length and order. A popover's lists are never empty, so
    // on_open_with may take the front.
    std::vector<std::string> paths;
    std::vector<std::string> uris;
};

// The popover owns the result, so it is valid only while the popover exists; what must live longer
// has to be copied.
SharedFiles* files_of(GtkWidget* button) {
    return static_cast<SharedFiles*>(
        g_object_get_data(G_OBJECT(gtk_widget_get_ancestor(button, GTK_TYPE_POPOVER)), "corvila-shared-files"));
}

// Popping down only hides the popover. It and its files live on until the next one replaces it or
// the view goes away.
void close_popover(GtkWidget* button) {
    gtk_popover_popdown(GTK_POPOVER(gtk_widget_get_ancestor(button, GTK_TYPE_POPOVER)));
}

void on_email(GtkButton* button, gpointer) {
    std::vector<std::string> argv{"xdg-email"};
    // Two files become: xdg-email --attach /a --attach /b. Each path is an argument of its own, so
    // spaces need no quoting.
    for (const auto& p : files_of(GTK_WIDGET(button))->paths) {
        argv.push_back("--attach");
        argv.push_back(p);
    }
    if (const int error = spawn_detached(argv, nullptr)) LOG.warn("couldn't start xdg-email: {}", os_error_text(error));
    close_popover(GTK_WIDGET(button));
}

void on_copy(GtkButton* button, gpointer) {
    put_files_on_clipboard(files_of(GTK_WIDGET(button))->uris);
    close_popover(GTK_WIDGET(button));
}

void on_app_chosen(GtkDialog* dialog, gint response, gpointer data) {
    // Takes over the copy made in on_open_with, so it is freed on return whatever the response
    // was.
    std::unique_ptr<SharedFiles> files(static_cast<SharedFiles*>(data));
    if (response == GTK_RESPONSE_OK) {
        if (GAppInfo* app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog))) {
            GList* list = nullptr;
            // Prepending reverses the order, so walking backwards keeps it: for a, b the list is
            // first b, then a, b.
            for (auto it = files->paths.rbegin(); it != files->paths.rend(); ++it)
                list = g_list_prepend(list, g_file_new_for_path(it->c_str()));
            GError* error = nullptr;
            if (!g_app_info_launch(app, list, nullptr, &error)) {
                LOG.warn("couldn't open the shared files: {}", error->message);
                g_error_free(error);
            }
            g_list_free_full(list, g_object_unref);
            // The chooser returned a reference of our own, unlike the dialog, which GTK holds
            // until it is destroyed below.
            g_object_unref(app);
        }
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_open_with(GtkButton* button, gpointer) {
    const SharedFiles& files = *files_of(GTK_WIDGET(button));
    // Guessed from the first file's name alone, without reading the file; the dialog offers
    // programs for that type even when the others differ.
    char* type = g_content_type_guess(files.paths.front().c_str(), nullptr, 0, nullptr);
    // gtk_widget_get_toplevel returns the topmost widget even if it is no window, hence the check
    // before the cast.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(button));
    GtkWidget* dialog = gtk_app_chooser_dialog_new_for_content_type(
        GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type);
    g_free(type);
    // The dialog may outlive the popover, so it gets its own copy of the files.
    g_signal_connect(dialog, "response", G_CALLBACK(on_app_chosen), new SharedFiles(files));
    gtk_widget_show(dialog);
    close_popover(GTK_WIDGET(button));
}

void on_show_in_files(GtkButton* button, gpointer) {
    call_file_manager("ShowItems", files_of(GTK_WIDGET(button))->uris, [](const std::string& error) {
        if (!error.empty()) LOG.warn("couldn't show the shared files: {}", error);
    });
    close_popover(GTK_WIDGET(button));
}

// The handlers get no user data; they reach the files through the button they are given.
void add_item(GtkWidget* box, const char* label, void (*on_click)(GtkButton*, gpointer)) {
    GtkWidget* item = gtk_model_button_new();
    g_object_set(item, "text", label, nullptr);
    g_signal_connect(item, "clicked", G_CALLBACK(on_click), nullptr);
    gtk_container_add(GTK_CONTAINER(box), item);
}

} // namespace

GtkWidget* share_popover() { return SHOWN; }

// Returns without showing anything if there is no view or no usable path. The old popover is
// replaced only after these checks, so such a call leaves it as it was.
void show_share_popover(Shell::Impl&, GtkWidget* view, const std::vector<std::string>& paths, std::optional<double> x,
                        std::optional<double> y) {
    if (!view) return;
    auto files = std::make_unique<SharedFiles>();
    for (const auto& p : paths) {
        // GTK and GLib take these as C strings: a NUL would cut the path short and name another
        // file. A skipped path doesn't stop the others.
        if (p.find('\0') != std::string::npos || !g_utf8_validate(p.data(), static_cast<gssize>(p.size()), nullptr))
            continue;
        std::string uri = file_uri(p);
        if (uri.empty()) continue;
        files->paths.push_back(p);
        files->uris.push_back(std::move(uri));
    }
    if (files->paths.empty()) return;

    GtkAllocation a{};
    gtk_widget_get_allocation(view, &a);
    // Both coordinates are needed; with only one, the popover points at the view's centre, 700,450
    // in a view of 1400x900. Given values are rounded, so 10.6 becomes 11.
    const GdkRectangle at =
        x && y ? GdkRectangle{static_cast<int>(std::lround(*x)), static_cast<int>(std::lround(*y)), 1, 1}
               : GdkRectangle{static_cast<int>(std::lround(a.width * 0.5)),
                              static_cast<int>(std::lround(a.height * 0.5)), 1, 1};
    if (SHOWN) gtk_widget_destroy(SHOWN);
    GtkWidget* popover = gtk_popover_new(view);
    SHOWN = popover;
    // Clears SHOWN however the popover ends, also when it goes down with the view. The comparison
    // keeps a late signal from an old popover from clearing a newer one.
    g_signal_connect(popover, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                         if (SHOWN == w) SHOWN = nullptr;
                     }),
                     nullptr);
    // Ownership passes from the unique_ptr to the popover, whose end runs the deleter.
    g_object_set_data_full(G_OBJECT(popover), "corvila-shared-files", files.release(),
                           [](gpointer p) { delete static_cast<SharedFiles*>(p); });
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &at);
    gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_set(box, "margin", 6, nullptr);
    add_item(box, "Email", on_email);
    add_item(box, "Copy", on_copy);
    add_item(box, "Open With…", on_open_with);
    add_item(box, "Show in Files", on_show_in_files);
    gtk_container_add(GTK_CONTAINER(popover), box);
    // Shows the box and its items only; the popover itself appears through gtk_popover_popup.
    gtk_widget_show_all(box);
    gtk_popover_popup(GTK_POPOVER(popover));
}

} // namespace corvila::shell
