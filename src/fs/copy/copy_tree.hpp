#pragma once
#include "fs/sys_path.hpp"

namespace corvila::fs {

// Copies `source` to `target`, which must not exist, keeping what a move must keep:
// links as links, file and folder modes, access and modification times, extended
// attributes (best effort). Each file is written through a temporary sibling. Used by a
// move or rename that crosses devices. AppError from the system's first error; what was
// copied before it stays.
void copy_tree(const SysPath& source, const SysPath& target);

} // namespace corvila::fs
