/*
 * Finds the running executable through Linux's /proc/self/exe link.
 */
#include "mcp/current_exe.hpp"

#include "util/utf8.hpp"

#include <climits>
#include <string_view>
#include <unistd.h>

namespace corvila::mcp {

std::string current_exe_string() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path without an error, so a result that fills the buffer counts as
    // unknown.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    constexpr std::string_view DELETED = " (deleted)";
    if (path.ends_with(DELETED)) path.resize(path.size() - DELETED.size());
    return util::lossy_utf8(path);
}

} // namespace corvila::mcp
