#pragma once

namespace corvila::fs {

// renameat that never replaces: 0, or the error number (EEXIST when the target exists).
// Where the file system refuses the flag, an existence check followed by renameat.
int rename_no_replace(int old_dirfd, const char* old_name, int new_dirfd, const char* new_name);

} // namespace corvila::fs
