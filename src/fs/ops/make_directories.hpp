#pragma once
#include <string>

namespace corvila::fs {

// mkdir -p with `mode` before the umask: 0 or the error number (EEXIST when something
// that is not a folder is in the way). An existing folder is fine.
int make_directories(const std::string& path, unsigned mode = 0777);

} // namespace corvila::fs
