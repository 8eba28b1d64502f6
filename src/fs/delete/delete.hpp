#pragma once
// Deleting files and folders: to the Trash, or for good.
#include "platform/trash/trash.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace corvila::fs {

// Every path is checked first (links followed): NotFound "path not found: <path>" for
// the first that is missing, a NUL in it included, and nothing is removed. Then each in
// order is removed for good (a link itself, never what it points to) or moved to the
// Trash; the first failure ends the request, items done before it stay done. Trash
// failures are Internal "Error during a `trash` operation: <failure>".
void delete_items(const std::vector<std::string>& paths, bool permanent, const trash::Environment& env);
void delete_items(const std::vector<std::string>& paths, bool permanent);

// The path the Trash is given for `path`: made absolute from the current folder, its
// folder resolved, its own last component kept (a link stays a link); ".." at the end
// gives the resolved folder. trash::Failure CouldNotAccess, TargetedRoot or
// CanonicalizePath.
std::string trash_full_path(std::string_view path);

} // namespace corvila::fs
