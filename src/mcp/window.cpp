/*
 * Passes named events with a ready payload to the app's window and checks the view names that
 * tools may ask for. Problems are thrown as AppError.
 */
#include "mcp/window.hpp"

#include "error/app_error.hpp"
#include "state/app_state.hpp"

#include <array>
#include <exception>
#include <string_view>

namespace corvila::mcp {

namespace {

// Their order here is also their order in the error text of parse_view.
constexpr std::array<std::string_view, 4> VIEWS = {"table", "thumbnail", "preview", "gallery"};

} // namespace

void emit_to_window(AppState& state, const std::string& name, const std::string& payload) {
    WindowEvents* events = state.window_events.get();
    if (!events || !events->ready()) throw AppError::internal("the Corvila window isn't available");
    try {
        events->emit(name, payload);
    } catch (const std::exception& e) {
        throw AppError::internal(std::string("couldn't reach the Corvila window: ") + e.what());
    }
    // Reached only once the event was accepted, so a failed emit does not bring the window
    // forward.
    events->raise_main_window();
}

std::optional<std::string> parse_view(const ToolArgs& args) {
    auto text = text_arg(args, "view");
    if (!text) return std::nullopt;
    // text_arg has already trimmed the text, so " table " passes, while "Table" is refused.
    for (const std::string_view view : VIEWS)
        if (*text == view) return text;
    std::string names;
    for (const std::string_view view : VIEWS) {
        if (!names.empty()) names += ", ";
        names += view;
    }
    throw AppError::bad_request("unknown view \"" + *text + "\" - one of: " + names);
}

} // namespace corvila::mcp
