#include "platform/shell/webview_loader.hpp"

#include "platform/shell/shell_log.hpp"
#include "runtime/fatal.hpp"

#include <gmodule.h>

#include <fstream>
#include <system_error>

namespace corvila::shell {
namespace {

void host_log(WebViewLogLevel level, const char* text) {
    switch (level) {
    case WebViewLogLevel::debug:
        LOG.debug("{}", text);
        return;
    case WebViewLogLevel::info:
        LOG.info("{}", text);
        return;
    case WebViewLogLevel::warn:
        LOG.warn("{}", text);
        return;
    case WebViewLogLevel::error:
        LOG.error("{}", text);
        return;
    }
    LOG.error("{}", text);
}

constexpr WebViewHost HOST{&host_log};

// Every load goes through GModule, never dlopen alone: GTK opens its own modules
// holding GModule's lock while it waits for the dynamic loader's, and some of WebKit's
// libraries (libsoup) call GModule from their constructors, which run under the
// loader's lock. Taking GModule's lock first keeps the order the same on every thread.
// G_MODULE_BIND_LOCAL without _LAZY is dlopen's RTLD_NOW | RTLD_LOCAL.
GModule* open_library(const char* name) { return g_module_open(name, G_MODULE_BIND_LOCAL); }

// One load of the module binds all of WebKit's ~170 libraries under the loader's lock:
// some 150 ms in which no thread of the process can start, as pthread_create waits on
// the same lock, and GTK and the back end both start threads meanwhile. One library
// at a time, deepest first, holds it a few milliseconds at most and binds less in all,
// each library's symbols being looked up among its own needs only. The list is written
// by the build next to the module; a library it names that does not load only loses
// its head start, the module's own load then says what is really wrong.
void preload_libraries_of(const std::filesystem::path& module) {
    std::ifstream list(module.string() + ".preload");
    for (std::string soname; std::getline(list, soname);)
        if (!soname.empty()) open_library(soname.c_str());
}

} // namespace

std::vector<std::filesystem::path> webview_module_dirs() {
    std::vector<std::filesystem::path> dirs;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) dirs.push_back(exe.parent_path());
    const std::filesystem::path built(CORVILA_WEBVIEW_MODULE_DIR);
    if (dirs.empty() || !std::filesystem::equivalent(dirs.front(), built, ec)) dirs.push_back(built);
    return dirs;
}

ModuleLoad load_webview_module(const std::vector<std::filesystem::path>& dirs, const WebViewHost& host) {
    if (dirs.empty()) return {nullptr, "nowhere to look for it"};
    std::filesystem::path path = dirs.front() / WEBVIEW_MODULE_FILE;
    for (const auto& dir : dirs) {
        std::error_code ec;
        if (std::filesystem::exists(dir / WEBVIEW_MODULE_FILE, ec)) {
            path = dir / WEBVIEW_MODULE_FILE;
            break;
        }
    }
    preload_libraries_of(path);
    GModule* library = open_library(path.c_str());
    if (!library) return {nullptr, g_module_error()};
    gpointer entry = nullptr;
    if (!g_module_symbol(library, WEBVIEW_MODULE_ENTRY, &entry)) return {nullptr, g_module_error()};
    const WebViewModule* module = reinterpret_cast<WebViewModuleEntry>(entry)(&host);
    if (!module || module->version != WEBVIEW_MODULE_VERSION)
        return {nullptr, path.string() + ": version " + std::to_string(module ? module->version : 0) + ", expected " +
                             std::to_string(WEBVIEW_MODULE_VERSION)};
    return {module, {}};
}

const WebViewModule& module_or_fatal(const ModuleLoad& load) {
    if (!load.module) fatal("failed to load the web view module", load.error);
    return *load.module;
}

void WebViewLoader::start() {
    if (module_ || pending_.valid()) return;
    pending_ = std::async(std::launch::async, [] { return load_webview_module(webview_module_dirs(), HOST); });
}

const WebViewModule& WebViewLoader::get() {
    if (!module_) {
        start();
        module_ = &module_or_fatal(pending_.get());
    }
    return *module_;
}

} // namespace corvila::shell
