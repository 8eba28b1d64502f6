/*
 * Shows message boxes and file choosers without blocking the main loop. A handler checks its
 * arguments, builds the dialog, moves the PendingCall into the response callback's data and
 * returns; the page's answer comes when the user responds. The callback then owns both the call
 * and the dialog and releases them. Everything read from the call's arguments has to be read
 * before that move.
 */
#include "platform/shell/command_handlers.hpp"

#include <memory>

namespace corvila::shell {
namespace {

GtkWindow* parent_of(PendingCall& call) { return call.impl().window; }

// A missing kind counts as info, while an unknown one throws, and the page gets the list of valid
// values.
GtkMessageType message_type(const std::optional<std::string>& kind, const std::string& cmd) {
    if (!kind || *kind == "info") return GTK_MESSAGE_INFO;
    if (*kind == "warning") return GTK_MESSAGE_WARNING;
    if (*kind == "error") return GTK_MESSAGE_ERROR;
    throw CommandError("argument kind of " + cmd + " must be \"info\", \"warning\" or \"error\"");
}

GtkButtonsType buttons_type(const std::optional<std::string>& buttons, const std::string& cmd) {
    if (!buttons || *buttons == "ok") return GTK_BUTTONS_OK;
    if (*buttons == "ok_cancel") return GTK_BUTTONS_OK_CANCEL;
    if (*buttons == "yes_no") return GTK_BUTTONS_YES_NO;
    throw CommandError("argument buttons of " + cmd + " must be \"ok\", \"ok_cancel\" or \"yes_no\"");
}

// What on_chosen needs once choose has returned; on_chosen deletes it.
struct Chooser {
    std::unique_ptr<PendingCall> call;
    bool multiple;
};

void on_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Chooser> chooser(static_cast<Chooser*>(data));
    // Stays null when the user cancels or closes the dialog, so the page gets a null result and
    // not an error.
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        // GTK hands over the list and its strings, and g_slist_free_full frees both after they are
        // copied.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json paths = Json::array();
        for (GSList* f = files; f; f = f->next)
            paths.push_back(static_cast<const char*>(f->data));
        g_slist_free_full(files, g_free);
        // With multiple, one chosen file /a still comes back as the list ["/a"]; without it, as
        // the plain string "/a".
        if (chooser->multiple)
            answer = paths;
        else if (!paths.empty())
            answer = paths.front();
    }
    chooser->call->ok(answer);
    // A native chooser isn't a widget owned by GTK's window list; this drops the reference that
    // has kept it alive since choose.
    g_object_unref(dialog);
}

void choose(PendingCall& call, GtkFileChooserAction action, bool multiple) {
    const auto title = optional_string_arg(call.args(), "title", call.cmd());
    const auto start = optional_string_arg(call.args(), "default_path", call.cmd());
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title ? title->c_str() : nullptr, parent_of(call), action, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    if (start) {
        // When saving, /x/a.txt is taken as a file to suggest, but if the path is an existing
        // folder the dialog opens in it.
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE && !g_file_test(start->c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), start->c_str());
        else
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // From here call has no name, arguments or reply left, so the title and start path are read
    // above.
    auto* chooser = new Chooser{std::make_unique<PendingCall>(std::move(call)), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_chosen), chooser);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace

// true for OK or Yes.
void dialog_message(PendingCall& call) {
    const std::string& message = string_arg(call.args(), "message", call.cmd());
    const auto title = optional_string_arg(call.args(), "title", call.cmd());
    // Both choices are checked before the dialog exists, so a bad value throws with nothing to
    // clean up.
    const GtkMessageType type = message_type(optional_string_arg(call.args(), "kind", call.cmd()), call.cmd());
    const GtkButtonsType buttons = buttons_type(optional_string_arg(call.args(), "buttons", call.cmd()), call.cmd());
    // The message goes through "%s" so that a percent sign in it, as in "50% done", is shown as it
    // is.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent_of(call), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                               buttons, "%s", message.c_str());
    if (title) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
    // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
                         // Cancel, No and closing the window all answer false.
                         call->ok(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     new PendingCall(std::move(call)));
    gtk_widget_show(dialog);
}

void dialog_open(PendingCall& call) {
    const bool folder = bool_arg_or(call.args(), "directory", call.cmd(), false);
    const bool multiple = bool_arg_or(call.args(), "multiple", call.cmd(), false);
    choose(call, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, multiple);
}

// Never multiple, so the answer is one path or null.
void dialog_save(PendingCall& call) { choose(call, GTK_FILE_CHOOSER_ACTION_SAVE, false); }

} // namespace corvila::shell
