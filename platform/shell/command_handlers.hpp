/*
 * Declares the command handlers in one place, so that code referring to them needs no header per
 * group. They share one signature, which lets a single function pointer type hold any of them.
 * Nothing is returned, so a result has to travel through the call object. The reference gives a
 * handler no ownership and says nothing about how long the call lives after the handler returns.
 */
#pragma once
// The handlers of the command table, by group (commands_<group>.cpp).
#include "platform/shell/commands.hpp"

namespace corvila::shell {

// Constant answers (commands_app.cpp).
void answer_false(PendingCall& call);
void answer_null(PendingCall& call);
void answer_true(PendingCall& call);

// commands_app.cpp
void app_bundle_type(PendingCall& call);
// Blocks follow the alphabetical order of their name prefixes, and so do the names inside a block.
// That is why commands_app.cpp heads several separate blocks: the constant answers, the app ones
// and event_emit.
void app_identifier(PendingCall& call);
void app_name(PendingCall& call);
void app_shell_version(PendingCall& call);
void app_version(PendingCall& call);

// commands_clipboard.cpp
void clipboard_clear(PendingCall& call);
void clipboard_has_files(PendingCall& call);
void clipboard_has_html(PendingCall& call);
void clipboard_has_image(PendingCall& call);
void clipboard_has_rtf(PendingCall& call);
void clipboard_has_text(PendingCall& call);
void clipboard_image_save_path(PendingCall& call);
void clipboard_read_files(PendingCall& call);
void clipboard_read_html(PendingCall& call);
void clipboard_read_image(PendingCall& call);
void clipboard_read_rtf(PendingCall& call);
void clipboard_read_text(PendingCall& call);
void clipboard_start_monitor(PendingCall& call);
void clipboard_stop_monitor(PendingCall& call);
void clipboard_write_files(PendingCall& call);
void clipboard_write_html(PendingCall& call);
void clipboard_write_image(PendingCall& call);
void clipboard_write_rtf(PendingCall& call);
void clipboard_write_text(PendingCall& call);

// commands_dialog.cpp
void dialog_message(PendingCall& call);
void dialog_open(PendingCall& call);
void dialog_save(PendingCall& call);

// commands_drag.cpp
void drag_start(PendingCall& call);

// commands_app.cpp
void event_emit(PendingCall& call);

// commands_opener.cpp
void opener_open_path(PendingCall& call);
void opener_open_url(PendingCall& call);
void opener_reveal_item(PendingCall& call);

// commands_paths.cpp
void path_basename(PendingCall& call);
// A definition whose parameters differ from the line here is a new overload in C++, not an error
// in its own source; the mismatch shows up only when linking.
void path_dirname(PendingCall& call);
void path_extname(PendingCall& call);
void path_is_absolute(PendingCall& call);
void path_join(PendingCall& call);
void path_normalize(PendingCall& call);
void path_resolve(PendingCall& call);
void path_resolve_directory(PendingCall& call);

// commands_window.cpp
void webview_list(PendingCall& call);
// These share a source file with the window handlers below, and stand apart only because of their
// prefix.
void webview_position(PendingCall& call);
void webview_size(PendingCall& call);
void webview_toggle_devtools(PendingCall& call);

// commands_window.cpp
void window_available_monitors(PendingCall& call);
void window_current_monitor(PendingCall& call);
void window_cursor_position(PendingCall& call);
void window_is_decorated(PendingCall& call);
void window_is_enabled(PendingCall& call);
void window_is_focused(PendingCall& call);
void window_is_fullscreen(PendingCall& call);
void window_is_maximized(PendingCall& call);
void window_is_minimized(PendingCall& call);
void window_is_resizable(PendingCall& call);
void window_is_visible(PendingCall& call);
void window_label(PendingCall& call);
void window_monitor_from_point(PendingCall& call);
void window_outer_size(PendingCall& call);
void window_position(PendingCall& call);
void window_primary_monitor(PendingCall& call);
void window_scale_factor(PendingCall& call);
void window_set_theme(PendingCall& call);
void window_size(PendingCall& call);
void window_start_dragging(PendingCall& call);
void window_theme(PendingCall& call);
void window_title(PendingCall& call);
void window_toggle_maximize(PendingCall& call);

} // namespace corvila::shell
