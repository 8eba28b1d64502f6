#pragma once
// A second shell process for tests that need a restart:
//   shell_gui_tests --local-storage-child <folder> <value>
// runs the real run_shell with <folder>/data and <folder>/cache, prints
// "probe=<what localStorage held>" once the page has loaded, stores <value>, and quits
// through app.quit.
namespace corvila::shell::test {

inline constexpr const char* LOCAL_STORAGE_CHILD = "--local-storage-child";

[[noreturn]] void run_local_storage_child(const char* folder, const char* value);

} // namespace corvila::shell::test
