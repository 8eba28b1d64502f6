/*
 * Does path arithmetic on "/"-separated text. normalize_path does the main work, and join_paths
 * and resolve_paths only prepare a string for it; the three functions that take a path apart don't
 * normalize, but ignore trailing slashes.
 */
#include "platform/shell/path_text.hpp"

namespace corvila::shell {

std::string normalize_path(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path.front() == '/';
    const bool trailing = path.back() == '/';
    // Views into the input, used as a stack: a name is pushed, and ".." pops it.
    std::vector<std::string_view> kept;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        // "../a/../../b" gives "../../b": the first ".." stays, "a" is popped, and the next ".."
        // can't cancel a kept "..", so it is pushed as well. In an absolute path there is nothing
        // above the root, so it is dropped.
        if (part == "..") {
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(part);
            continue;
        }
        kept.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    if (out.empty()) return ".";
    if (trailing && out != "/") out += '/';
    return out;
}

std::string join_paths(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& p : parts) {
        // Skipping empty parts keeps {"", "a"} relative; a plain join would make it "/a".
        if (p.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += p;
    }
    return normalize_path(joined);
}

std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd) {
    std::string joined;
    // Runs from the last part backwards and stops once the text is absolute: {"/a", "/c", "d"}
    // grows from "d" to "/c/d" and never reads "/a".
    for (auto it = parts.rbegin(); it != parts.rend() && (joined.empty() || joined.front() != '/'); ++it) {
        if (it->empty()) continue;
        joined = joined.empty() ? *it : *it + "/" + joined;
    }
    if (joined.empty() || joined.front() != '/') joined = std::string(cwd) + "/" + joined;
    std::string out = normalize_path(joined);
    // Unlike normalize_path, this drops a trailing slash, though not the root's own.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

namespace {
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}
} // namespace

std::string dirname_of(std::string_view path) {
    path = without_trailing_slashes(path);
    const auto slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    // Stripped again for doubled slashes: "/a//b" is cut to "/a/" and then to "/a".
    return std::string(without_trailing_slashes(path.substr(0, slash)));
}

std::string basename_of(std::string_view path, std::string_view ext) {
    path = without_trailing_slashes(path);
    if (path == "/") return "";
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.remove_suffix(ext.size());
    return std::string(name);
}

std::string extname_of(std::string_view path) {
    const std::string name = basename_of(path);
    const auto dot = name.find_last_of('.');
    // A dot in first place marks a hidden file, not an extension.
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot);
}

} // namespace corvila::shell
