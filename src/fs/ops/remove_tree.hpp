#pragma once
#include "fs/sys_path.hpp"

namespace corvila::fs {

// Removes `path` and, when it is a folder (not a link to one), everything below it. The
// walk works on open folder descriptors, so a folder swapped for a link meanwhile is
// never followed. AppError from the first error of the system.
void remove_tree(const SysPath& path);
// The same for the entry `name` of the open folder `dirfd`.
void remove_tree_at(int dirfd, const char* name);

} // namespace corvila::fs
