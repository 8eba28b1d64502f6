#pragma once
// The share picker: a popover on the view with Email, Copy, Open With… and Show in Files.
#include "platform/shell/shell_impl.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvila::shell {

// Shows the picker for `paths` at (x, y) of `view`, at its centre when either is
// missing; replaces the picker shown before. Paths with a NUL byte, or not UTF-8, are
// left out; with none left, or no view, nothing is shown. Main thread.
void show_share_popover(Shell::Impl& impl, GtkWidget* view, const std::vector<std::string>& paths,
                        std::optional<double> x, std::optional<double> y);

// The picker on screen now, or null. Main thread.
GtkWidget* share_popover();

// Puts `uris` on the clipboard as a file list, for file managers to paste.
void put_files_on_clipboard(const std::vector<std::string>& uris);

} // namespace corvila::shell
