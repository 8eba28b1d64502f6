/*
 * Reads, writes and watches the desktop clipboard through GTK. Writes hand over text or an image
 * directly, or go through offer, which keeps bytes in memory until another program asks for them.
 * Reads and target checks are asynchronous: the PendingCall moves to the heap, travels through GTK
 * as a raw pointer and is answered and deleted in the callback. Monitoring keeps one signal
 * handler, whose id lives in the shell's clipboard_watch, and reports changes to the page as
 * events.
 */
#include "platform/shell/command_handlers.hpp"
#include "platform/shell/desktop.hpp"
#include "platform/shell/share_popover.hpp"

#include <memory>
#include <utility>

namespace corvila::shell {
namespace {

// The selection used by copy and paste, not the primary one that a middle click pastes.
GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// What we put on the clipboard: bytes per target, served when another program asks.
struct Offer {
    // Target name first, its bytes second. An item's position is the index GTK passes back to
    // serve, so the order must not change once the targets are registered.
    std::vector<std::pair<std::string, std::string>> items;
};

void serve(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer owner) {
    const auto& [target, bytes] = static_cast<Offer*>(owner)->items.at(index);
    // The 8 is the bits per unit, so the length counts bytes. GTK copies the data, and the Offer
    // keeps its own for the next request.
    gtk_selection_data_set(selection, gdk_atom_intern(target.c_str(), FALSE), 8,
                           reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

// Registers each item under its index, then gives the Offer to GTK. With HTML and a plain text,
// text/html gets index 0, UTF8_STRING 1 and text/plain;charset=utf-8 2, so a program that can't
// take HTML still finds text.
void offer(Offer offer, const char* plain_text = nullptr) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    for (guint i = 0; i < offer.items.size(); ++i)
        gtk_target_list_add(list, gdk_atom_intern(offer.items[i].first.c_str(), FALSE), 0, i);
    if (plain_text) {
        // The text targets come after ours, with their own index.
        offer.items.emplace_back("UTF8_STRING", plain_text);
        // The item was just appended, so size minus one is its own position.
        gtk_target_list_add(list, gdk_atom_intern("UTF8_STRING", FALSE), 0, static_cast<guint>(offer.items.size() - 1));
        offer.items.emplace_back("text/plain;charset=utf-8", plain_text);
        gtk_target_list_add(list, gdk_atom_intern("text/plain;charset=utf-8", FALSE), 0,
                            static_cast<guint>(offer.items.size() - 1));
    }
    gint n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    // On the heap because requests arrive after this function has returned. GTK runs the delete
    // callback when the contents are replaced or cleared.
    auto* owned = new Offer(std::move(offer));
    // When this returns false GTK ignores both callbacks, so the Offer has to be deleted here.
    if (!gtk_clipboard_set_with_data(
            clipboard(), targets, static_cast<guint>(n), serve,
            [](GtkClipboard*, gpointer p) { delete static_cast<Offer*>(p); }, owned))
        delete owned;
    gtk_target_table_free(targets, n);
    gtk_target_list_unref(list);
}

// Moves the call to the heap so that it outlives dispatch_call. The callback must take the pointer
// into a unique_ptr, and the original can't answer any more.
PendingCall* keep(PendingCall& call) { return new PendingCall(std::move(call)); }

void read_target(PendingCall& call, const char* target) {
    gtk_clipboard_request_contents(
        clipboard(), gdk_atom_intern(target, FALSE),
        [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
            std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
            // A negative length is how GTK marks a failed retrieval. Zero isn't an error: it gives
            // an empty string.
            const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
            if (length < 0)
                return call->fail("the clipboard holds no " + call->cmd().substr(call->cmd().rfind('_') + 1));
            const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(selection));
            // Built with the length, so bytes after an embedded zero are kept.
            call->ok(std::string(bytes, static_cast<std::size_t>(length)));
        },
        keep(call));
}

// Whether the clipboard offers what `has` looks for among its targets.
void has_target(PendingCall& call, gboolean (*has)(GdkAtom* targets, gint n)) {
    // GTK passes a single pointer to the callback, so the call and the test travel together.
    struct Ask {
        std::unique_ptr<PendingCall> call;
        gboolean (*has)(GdkAtom*, gint);
    };
    gtk_clipboard_request_targets(
        clipboard(),
        [](GtkClipboard*, GdkAtom* targets, gint n, gpointer data) {
            std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
            // An empty clipboard may come as null or as no targets; both answer false, not an
            // error, and the test isn't run.
            ask->call->ok(targets && n > 0 && ask->has(targets, n));
        },
        new Ask{std::unique_ptr<PendingCall>(keep(call)), has});
}

// The name is a template argument, so each instance is a plain function that fits has_target's
// pointer parameter. Equal names intern to the same atom, which makes == enough.
template <const char* Target> gboolean includes(GdkAtom* targets, gint n) {
    const GdkAtom wanted = gdk_atom_intern(Target, FALSE);
    for (gint i = 0; i < n; ++i)
        if (targets[i] == wanted) return TRUE;
    return FALSE;
}

// Named arrays, because a string literal can't be a template argument for includes.
constexpr char HTML[] = "text/html";
constexpr char RTF[] = "text/rtf";
constexpr char URI_LIST[] = "text/uri-list";

void on_owner_change(GtkClipboard*, GdkEvent*, gpointer data) {
    static_cast<Shell::Impl*>(data)->owner.emit("clipboard://changed", "null");
}

} // namespace

void put_files_on_clipboard(const std::vector<std::string>& uris) {
    std::string list, copied = "copy";
    for (const auto& uri : uris) {
        list += uri + "\r\n";
        copied += "\n" + uri;
    }
    offer({{{URI_LIST, list}, {"x-special/gnome-copied-files", copied}}});
}

void clipboard_write_text(PendingCall& call) {
    const std::string& text = string_arg(call.args(), "text", call.cmd());
    gtk_clipboard_set_text(clipboard(), text.c_str(), static_cast<gint>(text.size()));
    call.ok();
}

void clipboard_read_text(PendingCall& call) {
    gtk_clipboard_request_text(
        clipboard(),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
            if (!text) return call->fail("the clipboard holds no text");
            call->ok(text);
        },
        keep(call));
}

void clipboard_write_html(PendingCall& call) {
    const auto alt = optional_string_arg(call.args(), "alt_text", call.cmd());
    offer({{{HTML, string_arg(call.args(), "html", call.cmd())}}}, alt ? alt->c_str() : nullptr);
    call.ok();
}

void clipboard_write_rtf(PendingCall& call) {
    const auto alt = optional_string_arg(call.args(), "alt_text", call.cmd());
    offer({{{RTF, string_arg(call.args(), "rtf", call.cmd())}}}, alt ? alt->c_str() : nullptr);
    call.ok();
}

void clipboard_read_html(PendingCall& call) { read_target(call, HTML); }
void clipboard_read_rtf(PendingCall& call) { read_target(call, RTF); }

void clipboard_has_text(PendingCall& call) { has_target(call, gtk_targets_include_text); }
void clipboard_has_html(PendingCall& call) { has_target(call, includes<HTML>); }
void clipboard_has_rtf(PendingCall& call) { has_target(call, includes<RTF>); }
void clipboard_has_files(PendingCall& call) { has_target(call, includes<URI_LIST>); }
// FALSE also accepts image formats that GTK can read but not write.
void clipboard_has_image(PendingCall& call) {
    has_target(call, [](GdkAtom* t, gint n) { return gtk_targets_include_image(t, n, FALSE); });
}

// Images travel as Base64 PNG.
void clipboard_write_image(PendingCall& call) {
    const std::string& png = string_arg(call.args(), "png", call.cmd());
    gsize size = 0;
    // The deleter is g_free, so the decoded bytes are released on the throwing path too.
    std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(png.c_str(), &size), &g_free);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    // The image is complete only after close succeeds, so both steps have to pass before the
    // pixbuf is used.
    const bool read =
        gdk_pixbuf_loader_write(loader, bytes.get(), size, &error) && gdk_pixbuf_loader_close(loader, &error);
    if (!read) {
        if (!error) gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        // The message is copied before g_error_free releases it.
        std::string why = error ? error->message : "not a PNG image";
        if (error) g_error_free(error);
        throw CommandError("argument png of " + call.cmd() + " must be a PNG image: " + why);
    }
    // The pixbuf belongs to the loader, so it goes to the clipboard, which takes its own
    // reference, before the loader is released.
    gtk_clipboard_set_image(clipboard(), gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
    call.ok();
}

void clipboard_read_image(PendingCall& call) {
    gtk_clipboard_request_image(
        clipboard(),
        [](GtkClipboard*, GdkPixbuf* image, gpointer data) {
            std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
            if (!image) return call->fail("the clipboard holds no image");
            gchar* buffer = nullptr;
            gsize size = 0;
            GError* error = nullptr;
            // Whatever format the image came in, it is encoded again as PNG, so the page gets a
            // single format.
            if (!gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", &error, nullptr)) {
                call->fail(error->message);
                return g_error_free(error);
            }
            gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
            call->ok(text);
            g_free(text);
            g_free(buffer);
        },
        keep(call));
}

void clipboard_write_files(PendingCall& call) {
    std::vector<std::string> uris;
    // All URIs are built before the clipboard is touched, so an exception on the way leaves its
    // contents as they were.
    for (const auto& p : string_list_arg(call.args(), "paths", call.cmd()))
        uris.push_back(file_uri(checked_path(p)));
    put_files_on_clipboard(uris);
    call.ok();
}

void clipboard_read_files(PendingCall& call) {
    gtk_clipboard_request_uris(
        clipboard(),
        [](GtkClipboard*, gchar** uris, gpointer data) {
            std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
            if (!uris) return call->fail("the clipboard holds no files");
            Json paths = Json::array();
            for (gchar** u = uris; *u; ++u)
                if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                    paths.push_back(path);
                    g_free(path);
                }
            call->ok(paths);
        },
        keep(call));
}

void clipboard_clear(PendingCall& call) {
    gtk_clipboard_clear(clipboard());
    call.ok();
}

void clipboard_start_monitor(PendingCall& call) {
    Shell::Impl& impl = call.impl();
    // A connected handler's id is never zero, so a second start adds no second handler and each
    // change is reported once. The handler holds a bare pointer to impl, which must stay valid
    // while it is connected.
    if (!impl.clipboard_watch)
        impl.clipboard_watch = g_signal_connect(clipboard(), "owner-change", G_CALLBACK(on_owner_change), &impl);
    call.ok();
}

void clipboard_stop_monitor(PendingCall& call) {
    Shell::Impl& impl = call.impl();
    if (impl.clipboard_watch) g_signal_handler_disconnect(clipboard(), impl.clipboard_watch);
    // Zero lets the next start connect again and makes a repeated stop harmless.
    impl.clipboard_watch = 0;
    call.ok();
}

void clipboard_image_save_path(PendingCall& call) {
    // Answers with a folder, not a file name: the home folder when no pictures folder is defined.
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    call.ok(pictures ? pictures : g_get_home_dir());
}

} // namespace corvila::shell
