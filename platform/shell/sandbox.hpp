#pragma once
// Whether WebKit's web-process sandbox can run on this machine.
#include <future>
#include <string>

namespace corvila::shell {

// Why the sandbox cannot run with these two programs, or empty when it can: WebKit
// starts web processes under bubblewrap and proxies D-Bus through xdg-dbus-proxy;
// without either, or where namespaces are refused (some containers), a sandboxed web
// process dies at once and no page ever loads.
std::string sandbox_problem(const char* bwrap, const char* dbus_proxy);

// sandbox_problem with the programs WebKit itself runs, checked off the calling thread
// (it spawns bubblewrap once, ~10 ms).
std::future<std::string> probe_sandbox();

} // namespace corvila::shell
