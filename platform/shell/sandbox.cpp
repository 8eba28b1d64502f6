/*
 * Finds out by trial whether WebKit's sandbox can start: both programs must be executable, and
 * bubblewrap must manage to run a trivial command. The result is a reason in words, or empty on
 * success.
 */
#include "platform/shell/sandbox.hpp"

#include <glib.h>

namespace corvila::shell {
namespace {
// Fixed when WebKitGTK is built; these are Debian's.
constexpr const char* WEBKIT_BWRAP = "/usr/bin/bwrap";
constexpr const char* WEBKIT_DBUS_PROXY = "/usr/bin/xdg-dbus-proxy";
} // namespace

std::string sandbox_problem(const char* bwrap, const char* dbus_proxy) {
    if (!g_file_test(bwrap, G_FILE_TEST_IS_EXECUTABLE)) return std::string(bwrap) + " is not installed";
    if (!g_file_test(dbus_proxy, G_FILE_TEST_IS_EXECUTABLE)) return std::string(dbus_proxy) + " is not installed";

    // Runs /bin/true with the whole file system read-only and every namespace unshared; "--" ends
    // bubblewrap's own options.
    const char* argv[] = {bwrap, "--ro-bind", "/",    "/", "--unshare-all", "--die-with-parent",
                          "--",  "/bin/true", nullptr};
    // A failed start and a non-zero exit both fill `error`; the wait status is looked at only if
    // the start succeeded.
    int status = 0;
    GError* error = nullptr;
    // g_spawn closes every other descriptor in the child.
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, nullptr,
                      nullptr, &status, &error) ||
        !g_spawn_check_wait_status(status, &error)) {
        std::string why = std::string("bubblewrap cannot create namespaces here: ") + error->message;
        g_error_free(error);
        return why;
    }
    return {};
}

std::future<std::string> probe_sandbox() {
    // A future from std::async waits in its destructor, so dropping it unread blocks until the
    // check ends.
    return std::async(std::launch::async, [] { return sandbox_problem(WEBKIT_BWRAP, WEBKIT_DBUS_PROXY); });
}

} // namespace corvila::shell
