#pragma once
// Finding and loading the web view module (shell/webview_module.hpp).
#include "platform/shell/webview_module.hpp"

#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace corvila::shell {

// Where the module is looked for, in order: the executable's own folder, then the
// folder the build writes it to (for programs run from elsewhere in the build tree,
// the tests among them).
std::vector<std::filesystem::path> webview_module_dirs();

struct ModuleLoad {
    const WebViewModule* module = nullptr;
    std::string error; // why not, when `module` is null
};

// The module of the first of `dirs` that holds one (of the first, for the loader's own
// complaint, when none does), after the libraries named in "<module>.preload", each
// opened RTLD_NOW | RTLD_LOCAL; its entry is handed `host`, which it keeps for good.
// Nothing opened is closed again: WebKit cannot be unloaded.
ModuleLoad load_webview_module(const std::vector<std::filesystem::path>& dirs, const WebViewHost& host);

// The loaded module, or corvila::fatal("failed to load the web view module", why).
const WebViewModule& module_or_fatal(const ModuleLoad& load);

// Loads the module from webview_module_dirs() on a thread of its own.
class WebViewLoader {
public:
    // Starts the load unless it has started. Main thread.
    void start();

    // Starts the load if need be and waits for it; fatal when it failed. Main thread.
    const WebViewModule& get();

private:
    std::future<ModuleLoad> pending_;
    const WebViewModule* module_ = nullptr;
};

} // namespace corvila::shell
