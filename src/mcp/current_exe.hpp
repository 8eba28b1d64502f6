#pragma once
#include <string>

namespace corvila::mcp {

// The running executable's path as text (bytes that are not UTF-8 become U+FFFD), without
// the " (deleted)" Linux adds once an upgrade replaced the file; "" when unknown.
std::string current_exe_string();

} // namespace corvila::mcp
