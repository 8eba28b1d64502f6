#pragma once
// The GUI suite runs inside the shell's own event loop: main() starts the shell with the
// test asset table, and the tests run from an idle callback once the window exists,
// turning the loop themselves while they wait.
#include "platform/shell/shell_impl.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvila::shell::test {

struct GuiState {
    Shell* shell = nullptr;
    int setup_calls = 0;
    bool webkit_before_setup = false; // WebKit must not write before setup made the folders
    int loads_finished = 0;
    std::chrono::steady_clock::time_point started;
    std::optional<std::chrono::steady_clock::duration> first_load;
    std::set<int> inherited_fds; // open before the shell started: not ours to judge
    std::filesystem::path home;  // the suite's private HOME
};

GuiState& gui();
inline Shell::Impl& impl() { return gui().shell->impl(); }
inline WebKitWebView* view() { return WEBKIT_WEB_VIEW(impl().view); }

// Turns the main loop until `done` holds or `timeout` passes; returns `done()`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Turns the main loop for `d`.
void spin_for(std::chrono::milliseconds d);

struct JsCall {
    bool done = false;
    std::optional<std::string> value;
    std::string error;
};

// Starts `body` as the body of an async JS function in the page; done once it settles.
std::shared_ptr<JsCall> start_js(const std::string& body);

// Runs `body` as the body of an async JS function in the page; its result as text,
// or nullopt (with a test failure) when it throws or does not finish.
std::optional<std::string> run_js(const std::string& body);

// window.__CORVILA__.invoke(cmd, args) from the page: "ok:" and the value as JSON, or
// "error:" and the error text.
std::string invoke(const std::string& cmd, const std::string& args_json = "{}");

// What a recording program (see gui_main.cpp) saw when it was started as `name`:
// its lines ("cwd=…", "arg=…", "fds=0,1,2"), one list per start, oldest first.
std::vector<std::vector<std::string>> records_of(const std::string& name);
void clear_records();

// The test's own org.freedesktop.FileManager1 on the session bus; records the calls.
class FakeFileManager {
public:
    struct Call {
        std::string method;
        std::vector<std::string> uris;
    };
    FakeFileManager();  // owns the name once constructed
    ~FakeFileManager(); // gives it up again
    std::vector<Call> calls;

private:
    unsigned owner_ = 0;
    unsigned object_ = 0;
    bool owned_ = false;
};

} // namespace corvila::shell::test
