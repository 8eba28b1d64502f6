#pragma once
// The desktop shell: one GTK window with one WebKit view showing the embedded web UI
// over the corvila:// scheme. No GTK, WebKit or JSON types here, so the rest of the
// program includes this cheaply; JSON travels as text.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvila::shell {

class AssetTable;
class Shell;

struct ShellOptions {
    // The web UI served at corvila://localhost/. Required; must outlive the process.
    const AssetTable* assets = nullptr;
    // Runs once, on the main thread with the event loop running, before the window and
    // before WebKit writes anything (it is where the folders below get created).
    std::function<void(Shell&)> setup;
    // The application's data and cache folders; WebKit keeps its website data in
    // <data_dir>/webkit and <cache_dir>/webkit, so localStorage persists.
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;
    // Where the app keeps its configuration; the page may ask for it.
    std::filesystem::path config_dir;
};

class Shell {
public:
    struct Impl;

    explicit Shell(ShellOptions options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Hands the page's listeners of `name` the parsed `json_text`. Any thread; delivered
    // on the main loop, dropped while no page is shown. The error text, "invalid event
    // name {name}", unless the name is letters, digits and "/:_-".
    std::optional<std::string> emit(std::string name, std::string json_text);

    // Shows the main window and brings it to the front. Any thread.
    void raise_main_window();

    // For the shell's own sources and tests.
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Emits through the process's handle and raises the window; the error text when there
// is no window ("the Corvila window isn't available") or the event was refused
// ("couldn't reach the Corvila window: {error}"). Any thread.
std::optional<std::string> emit_to_window(std::string name, std::string json_text);

// Runs the GTK event loop on the calling (main) thread until the application quits
// (app.quit, Ctrl+Q, or the last window closed), then flushes the log and ends the
// process with status 0 without running destructors.
[[noreturn]] void run_shell(ShellOptions options);

} // namespace corvila::shell
