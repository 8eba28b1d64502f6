#include "fs/rename/unique_path.hpp"

#include "fs/entry.hpp"
#include "fs/names.hpp"
#include "util/utf8.hpp"

namespace corvila::fs {

namespace {

// Followed, so a dangling link is free; any failure to look counts as free too, and the
// caller's exclusive claim settles what a look could not.
bool exists(const std::string& path) {
    struct statx st {};
    return stat_path(SysPath(path), true, st);
}

} // namespace

std::string numbered_name(std::string_view name, unsigned n) {
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    std::string out = util::lossy_utf8(has_extension ? name.substr(0, dot) : name);
    out += " (";
    out += std::to_string(n);
    out += ')';
    if (has_extension) {
        out += '.';
        util::append_lossy_utf8(out, name.substr(dot + 1));
    }
    return out;
}

std::string unique_path(std::string_view path) {
    std::string given(path);
    if (!exists(given)) return given;
    const auto name = last_component(path);
    const auto folder = parent(path);
    // The root and "x/.." have no name to number; nothing better can be offered.
    if (!name || !folder) return given;
    for (unsigned n = 2;; ++n) {
        std::string candidate = join(*folder, numbered_name(*name, n));
        if (!exists(candidate)) return candidate;
    }
}

} // namespace corvila::fs
