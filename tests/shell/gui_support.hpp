#pragma once
// The GUI suite runs inside the shell's own event loop: main() starts the shell with the
// test asset table, and the tests run from an idle callback once the window exists,
// turning the loop themselves while they wait.
#include "platform/shell/shell_impl.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace corvila::shell::test {

struct GuiState {
    Shell* shell = nullptr;
    int setup_calls = 0;
    bool webkit_before_setup = false; // WebKit must not write before setup made the folders
    int loads_finished = 0;
    std::chrono::steady_clock::time_point started;
    std::optional<std::chrono::steady_clock::duration> first_load;
    std::set<int> inherited_fds; // open before the shell started: not ours to judge
};

GuiState& gui();
inline Shell::Impl& impl() { return gui().shell->impl(); }
inline WebKitWebView* view() { return WEBKIT_WEB_VIEW(impl().view); }

// Turns the main loop until `done` holds or `timeout` passes; returns `done()`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Turns the main loop for `d`.
void spin_for(std::chrono::milliseconds d);

// Runs `body` as the body of an async JS function in the page; its result as text,
// or nullopt (with a test failure) when it throws or does not finish.
std::optional<std::string> run_js(const char* body);

} // namespace corvila::shell::test
