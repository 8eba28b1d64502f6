#pragma once
// What the shell asks of the desktop: programs started for the user, the file manager
// over D-Bus, file URIs.
#include <functional>
#include <string>
#include <vector>

namespace corvila::shell {

// Starts argv[0], looked up on PATH, with the rest as its arguments, in `cwd` (null:
// ours), with our environment and only descriptors 0-2; not waited for, reaped by the
// main loop. 0 once started, else the errno (a bad `cwd` gives its own: ENOENT,
// ENOTDIR). Main thread.
int spawn_detached(const std::vector<std::string>& argv, const char* cwd);

// The file URI of a path as given, made absolute against our working folder and
// percent-encoded: "/tmp/a b" -> "file:///tmp/a%20b".
std::string file_uri(const std::string& path);

// Calls org.freedesktop.FileManager1 `method` (ShowItems, ShowFolders,
// ShowItemProperties) on the session bus with `uris` and an empty startup id; `done`
// gets the bus's or the file manager's error text, or "" on success. Main thread.
void call_file_manager(const char* method, const std::vector<std::string>& uris,
                       std::function<void(const std::string& error)> done);

} // namespace corvila::shell
