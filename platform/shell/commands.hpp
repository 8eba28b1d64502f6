#pragma once
// The shell's command table and the call a handler answers. Internal: GTK and JSON.
#include "platform/shell/bridge.hpp"
#include "platform/shell/shell_impl.hpp"

#include <span>
#include <string_view>

namespace corvila::shell {

// One page call, answered exactly once: by ok or fail, or, when dropped unanswered,
// with "{cmd} was not answered". Move it into a callback's state to answer later.
class PendingCall {
public:
    PendingCall(Shell::Impl& impl, GtkWidget* view, BridgeCall call, WebViewReply* reply)
        : impl_(&impl), view_(view), call_(std::move(call)), reply_(reply) {}
    PendingCall(PendingCall&& other) noexcept;
    PendingCall& operator=(PendingCall&&) = delete;
    ~PendingCall();

    Shell::Impl& impl() const { return *impl_; }
    GtkWidget* view() const { return view_; }
    const std::string& cmd() const { return call_.cmd; }
    const Json& args() const { return call_.args; }
    bool pending() const { return reply_ != nullptr; }

    void ok(const Json& value = nullptr);
    void fail(std::string_view error);

private:
    void answer(const std::string& text);
    Shell::Impl* impl_;
    GtkWidget* view_;
    BridgeCall call_;
    WebViewReply* reply_;
};

// Runs on the main thread; may throw CommandError while the call is still its own.
using Handler = void (*)(PendingCall& call);

struct Command {
    std::string_view name;
    Handler handler; // null: allowed, but nothing on Linux does it
};

// Every command the app's pages may call, by name.
std::span<const Command> allowed_commands();
const Command* find_command(std::string_view name);

// The page's call, in the bridge's order: the nonce, the app's own three commands, the
// table, then the handler.
void dispatch_call(Shell::Impl& impl, GtkWidget* view, const char* text, WebViewReply* reply);

// The groups' handlers (commands_*.cpp).
void show_finder_info(PendingCall& call);
void open_terminal(PendingCall& call);
void share_files(PendingCall& call);

} // namespace corvila::shell
