/*
 * Answers the commands that need no dialog or later callback: fixed replies, identity strings, the
 * event bus and path questions. Each handler reads what it needs from the call and answers before
 * it returns, so none of them moves the call. The path handlers leave the text work to helper
 * functions, and folder_of maps a folder's name to its path. Failures are thrown as CommandError,
 * which dispatch_call turns into the reply.
 */
#include "platform/shell/command_handlers.hpp"
#include "platform/shell/config.hpp"
#include "platform/shell/path_text.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string_view>

namespace corvila::shell {

void answer_null(PendingCall& call) { call.ok(); }
void answer_true(PendingCall& call) { call.ok(true); }
void answer_false(PendingCall& call) { call.ok(false); }

void app_name(PendingCall& call) { call.ok(IDENTITY.product_name); }
void app_version(PendingCall& call) { call.ok(IDENTITY.version); }
void app_identifier(PendingCall& call) { call.ok(IDENTITY.identifier); }
void app_bundle_type(PendingCall& call) { call.ok(IDENTITY.bundle_type); }

// WebKitGTK's version, read from the module so the shell itself never links it.
void app_shell_version(PendingCall& call) { call.ok(call.impl().webview.get().webkit_version()); }

// The page's own bus: an emit comes back to its listeners, like the back end's events.
void event_emit(PendingCall& call) {
    const std::string& name = string_arg(call.args(), "event", call.cmd());
    const auto payload = call.args().find("payload");
    // A missing payload becomes JSON null, so emit gets valid JSON text either way: null when
    // there is none, {"a":1} for an object like that.
    const Json value = payload == call.args().end() ? Json() : *payload;
    // emit hands back an error text when it fails. Throwing it before ok makes the page see a
    // failure and not a null result.
    if (auto error = call.impl().owner.emit(name, value.dump())) throw CommandError(*error);
    call.ok();
}

namespace {

// GLib returns null for a folder the user's settings don't define. That becomes an empty string,
// since a std::string can't be built from null.
std::string special_dir(GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    return dir ? dir : "";
}

std::string folder_of(std::string_view name, const ShellOptions& options) {
    static constexpr std::pair<std::string_view, GUserDirectory> SPECIAL[] = {
        {"desktop", G_USER_DIRECTORY_DESKTOP},    {"document", G_USER_DIRECTORY_DOCUMENTS},
        {"download", G_USER_DIRECTORY_DOWNLOAD},  {"music", G_USER_DIRECTORY_MUSIC},
        {"picture", G_USER_DIRECTORY_PICTURES},   {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
        {"template", G_USER_DIRECTORY_TEMPLATES}, {"video", G_USER_DIRECTORY_VIDEOS},
    };
    for (const auto& [key, which] : SPECIAL)
        if (name == key) return special_dir(which);
    if (name == "home") return g_get_home_dir();
    if (name == "temp") return g_get_tmp_dir();
    if (name == "cache") return g_get_user_cache_dir();
    if (name == "config") return g_get_user_config_dir();
    if (name == "data") return g_get_user_data_dir();
    // Both names lead to the same folder here.
    if (name == "app_data" || name == "app_local_data") return options.data_dir.string();
    if (name == "app_cache") return options.cache_dir.string();
    if (name == "app_config") return options.config_dir.string();
    if (name == "app_log") return (options.data_dir / "logs").string();
    // An unknown name ends like an undefined folder: "foo" gives an empty string, and
    // path_resolve_directory reports "no foo folder here".
    return {};
}

} // namespace

void path_resolve_directory(PendingCall& call) {
    const std::string& name = string_arg(call.args(), "directory", call.cmd());
    const std::string dir = folder_of(name, call.impl().options);
    if (dir.empty()) throw CommandError(fmt::format("no {} folder here", name));
    call.ok(dir);
}

void path_resolve(PendingCall& call) {
    // With ec, a working directory that can't be read gives an empty path instead of an exception.
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    call.ok(resolve_paths(string_list_arg(call.args(), "paths", call.cmd()), cwd.string()));
}

void path_normalize(PendingCall& call) { call.ok(normalize_path(string_arg(call.args(), "path", call.cmd()))); }
void path_join(PendingCall& call) { call.ok(join_paths(string_list_arg(call.args(), "paths", call.cmd()))); }
void path_dirname(PendingCall& call) { call.ok(dirname_of(string_arg(call.args(), "path", call.cmd()))); }
void path_extname(PendingCall& call) { call.ok(extname_of(string_arg(call.args(), "path", call.cmd()))); }

void path_basename(PendingCall& call) {
    const auto ext = optional_string_arg(call.args(), "ext", call.cmd());
    call.ok(basename_of(string_arg(call.args(), "path", call.cmd()), ext.value_or("")));
}

// Only a leading slash counts: /a is absolute, while a/b, ~/a and an empty path aren't.
void path_is_absolute(PendingCall& call) { call.ok(string_arg(call.args(), "path", call.cmd()).starts_with('/')); }

} // namespace corvila::shell
