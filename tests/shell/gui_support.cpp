/*
 * Lets a test, itself running inside a main loop callback, wait for things that only the same loop
 * can deliver. Nearly all waiting goes through spin_until, which turns the default context, so
 * these helpers belong on the main thread. Scripts report into a shared JsCall that run_js waits
 * for, and invoke wraps a command in such a script. The remaining helpers give tests a view of the
 * outside: files left by the recorders, and calls made to a file manager played on the session
 * bus.
 */
#include "gui_support.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <memory>

namespace corvila::shell::test {

// The condition is asked before the clock. One that already holds returns without turning the
// loop, and one that comes true in the last turn still counts. The wait can overrun by the length
// of one iteration.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A ticking source, so a blocking iteration always comes back to look at `done`.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok;
    while (!(ok = done()) && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return ok;
}

void spin_for(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    // The extra second keeps the timeout from deciding: for 50 ms the condition holds at 50 and
    // the limit lies at 1050.
    spin_until([&] { return std::chrono::steady_clock::now() >= until; }, d + std::chrono::seconds(1));
}

std::shared_ptr<JsCall> start_js(const std::string& body) {
    auto call = std::make_shared<JsCall>();
    webkit_web_view_call_async_javascript_function(
        view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            // The callback owns this heap-allocated share and frees it on leaving. A caller that
            // gave up waiting may have dropped its own, and a late answer then still writes into a
            // live JsCall.
            std::unique_ptr<std::shared_ptr<JsCall>> owner(static_cast<std::shared_ptr<JsCall>*>(data));
            JsCall& c = **owner;
            GError* error = nullptr;
            if (JSCValue* v =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
                char* text = jsc_value_to_string(v);
                c.value = text;
                g_free(text);
                g_object_unref(v);
            } else {
                c.error = error->message;
                g_error_free(error);
            }
            c.done = true;
        },
        new std::shared_ptr<JsCall>(call));
    return call;
}

// Success is an engaged optional, even for an empty string, so a script ending in "return '';"
// passes ASSERT_TRUE. A timeout and a thrown error both give nullopt, each with its own test
// failure.
std::optional<std::string> run_js(const std::string& body) {
    auto call = start_js(body);
    if (!spin_until([&] { return call->done; })) {
        ADD_FAILURE() << "script did not finish: " << body;
        return std::nullopt;
    }
    if (!call->value) ADD_FAILURE() << "script failed: " << call->error << "\n" << body;
    return call->value;
}

std::string invoke(const std::string& cmd, const std::string& args_json) {
    // Dumping cmd as JSON makes it a quoted and escaped JS string. args_json is pasted in
    // unchanged and must be a valid JS expression, such as {}. A rejected command is caught in the
    // page, so it comes back as "error:" text and does not fail the test by itself.
    const std::string body = "try { return 'ok:' + JSON.stringify(await window.__CORVILA__.invoke(" +
                             nlohmann::json(cmd).dump() + ", " + args_json + ")); } catch (e) { return 'error:' + e; }";
    return run_js(body).value_or("(no answer)");
}

std::vector<std::vector<std::string>> records_of(const std::string& name) {
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
    for (const auto& e : std::filesystem::directory_iterator(gui().home / "records"))
        if (e.path().filename().string().starts_with(name + "-") && e.path().extension() != ".part")
            files.emplace_back(e.last_write_time(), e.path());
    // Pairs compare by write time first; the path only settles ties.
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::string>> out;
    for (const auto& [time, path] : files) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        out.push_back(lines);
    }
    return out;
}

void clear_records() {
    for (const auto& e : std::filesystem::directory_iterator(gui().home / "records"))
        std::filesystem::remove(e.path());
}

namespace {

constexpr const char* FILE_MANAGER_XML = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
    auto& fm = *static_cast<FakeFileManager*>(data);
    FakeFileManager::Call call{method, {}};
    GVariantIter* uris = nullptr;
    const char* startup = nullptr;
    // The iterator is ours to free, while the "&s" strings are borrowed from params, so each URI
    // is copied into the call.
    g_variant_get(params, "(as&s)", &uris, &startup);
    for (const char* uri; g_variant_iter_next(uris, "&s", &uri);)
        call.uris.push_back(uri);
    g_variant_iter_free(uris);
    fm.calls.push_back(std::move(call));
    // The empty reply releases a caller that waits for the method to return.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

} // namespace

FakeFileManager::FakeFileManager() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(FILE_MANAGER_XML, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
    // Registered before the name is requested, so whoever sees the name appear also finds the
    // object behind it.
    object_ = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    owner_ = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) { static_cast<FakeFileManager*>(self)->owned_ = true; },
        nullptr, this, nullptr);
    g_object_unref(bus);
    // Ownership is announced through the main loop, so the constructor turns it until the callback
    // has set owned_.
    EXPECT_TRUE(spin_until([this] { return owned_; }));
}

FakeFileManager::~FakeFileManager() {
    // The reverse of construction: the name goes first, so new callers stop finding it before the
    // object disappears. The flush sends this out now, and the short spin handles what it left
    // queued.
    g_bus_unown_name(owner_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    g_dbus_connection_unregister_object(bus, object_);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    spin_for(std::chrono::milliseconds(50));
}

} // namespace corvila::shell::test
