/*
 * Starts programs, builds file URIs and talks to the file manager over the session bus. A file
 * manager request is a heap-allocated FileManagerCall that passes from call_file_manager to on_bus
 * and then to on_reply. Whichever callback ends the chain frees it and runs `done` once, so both
 * depend on a running main loop.
 */
#include "platform/shell/desktop.hpp"

#include "platform/shell/bridge.hpp"
#include "platform/shell/shell_impl.hpp"

#include <spawn.h>

#include <memory>

extern char** environ;

namespace corvila::shell {

int spawn_detached(const std::vector<std::string>& argv, const char* cwd) {
    if (argv.empty()) return ENOENT;
    // The pointers borrow from argv, which outlives the spawn; the final null ends the list, as
    // exec requires.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The actions run in the child in the order added, before the program starts, so our own
    // folder and descriptors are untouched.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd);
    // WebKit's sockets and our own must not reach the child, flagged or not.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return rc;
    // Without the watch the ended child would stay a zombie. It is added only after a successful
    // start, since otherwise there is no valid pid.
    g_child_watch_add(
        pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    return 0;
}

// An empty result means that GIO gave no URI; share_popover.cpp skips such paths.
std::string file_uri(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

namespace {

constexpr const char* FILE_MANAGER = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";
constexpr int FILE_MANAGER_TIMEOUT_MS = 10000;

struct FileManagerCall {
    std::string method;
    std::vector<std::string> uris;
    std::function<void(const std::string&)> done;
};

// Consumes the error, which must not be null; the text is copied before the free.
std::string take_message(GError* error) {
    std::string text = error->message;
    g_error_free(error);
    return text;
}

// Takes the request back into a unique_ptr, so it is freed after `done` has run. The answer's
// content is not read: having one at all means success.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FileManagerCall> call(static_cast<FileManagerCall*>(data));
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (answer) g_variant_unref(answer);
    call->done(answer ? std::string() : take_message(error));
}

// Without a bus the request ends here and must be freed here; otherwise on_reply becomes its
// owner.
void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<FileManagerCall*>(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        std::unique_ptr<FileManagerCall> owned(call);
        return owned->done(take_message(error));
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& uri : call->uris)
        g_variant_builder_add(&uris, "s", uri.c_str());
    // "(ass)" is an array of strings followed by one string. g_variant_new uses up the builder, so
    // it needs no clearing.
    g_dbus_connection_call(bus, FILE_MANAGER, FILE_MANAGER_PATH, FILE_MANAGER, call->method.c_str(),
                           g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, FILE_MANAGER_TIMEOUT_MS,
                           nullptr, on_reply, call);
    // Drops only our reference; the pending call holds its own until on_reply.
    g_object_unref(bus);
}

} // namespace

void call_file_manager(const char* method, const std::vector<std::string>& uris,
                       std::function<void(const std::string& error)> done) {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new FileManagerCall{method, uris, std::move(done)});
}

// The URL is tested before anything is launched, and a refusal comes back as text just as a launch
// error does.
std::string open_with_desktop(const std::string& uri) {
    if (!openable_url(uri)) return "not allowed to open " + uri;
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return take_message(error);
    return {};
}

} // namespace corvila::shell
