/*
 * Cuts paths into pieces purely by their bytes, without asking the file system. parent and
 * same_components work on the pieces from split, while last_component scans backwards without
 * allocating and extension builds on its answer. The views handed out point into the caller's path
 * and live only as long as its bytes do; only join builds a new string.
 */
#include "fs/names.hpp"

#include <vector>

namespace corvila::fs {

namespace {

struct Components {
    bool root = false;
    std::vector<std::string_view> pieces; // views into the path
};

Components split(std::string_view path) {
    Components c;
    c.root = !path.empty() && path.front() == '/';
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view piece = path.substr(i, end - i);
        // i is 0 only for the first piece, so "./a" gives "." and "a" and differs from "a", while
        // the "." in "a/./b" is dropped.
        const bool leading_dot = i == 0 && !c.root; // "./a" keeps its "."
        if (!piece.empty() && (piece != "." || leading_dot)) c.pieces.push_back(piece);
        i = end + 1;
    }
    return c;
}

} // namespace

// From the end, without splitting the whole path: the searches ask this of every path
// they hold. The last piece that is neither empty nor "." counts; ".." names none.
std::optional<std::string_view> last_component(std::string_view path) {
    std::size_t end = path.size();
    for (;;) {
        while (end > 0 && path[end - 1] == '/')
            --end;
        if (end == 0) return std::nullopt;
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
        const std::string_view piece = path.substr(begin, end - begin);
        if (piece == "..") return std::nullopt;
        if (piece != ".") return piece;
        // A "." is stepped over: for "/tmp/." end goes from 6 to 5, the slash loop takes it to 4,
        // and the next round finds "tmp".
        end = begin;
    }
}

std::optional<std::string_view> parent(std::string_view path) {
    const Components c = split(path);
    if (c.pieces.empty()) return std::nullopt;
    if (c.pieces.size() == 1) return c.root ? path.substr(0, 1) : path.substr(0, 0);
    const std::string_view previous = c.pieces[c.pieces.size() - 2];
    // The cut falls right after the previous piece, wherever that lies: in "/a//b" it ends at
    // offset 2, which gives "/a".
    return path.substr(0, static_cast<std::size_t>(previous.data() + previous.size() - path.data()));
}

std::string join(std::string_view base, std::string_view name) {
    std::string out;
    out.reserve(base.size() + 1 + name.size());
    out.append(base);
    if (!base.empty() && base.back() != '/') out += '/';
    out.append(name);
    return out;
}

bool same_components(std::string_view a, std::string_view b) {
    const Components ca = split(a), cb = split(b);
    return ca.root == cb.root && ca.pieces == cb.pieces;
}

std::optional<std::string_view> extension(std::string_view path) {
    const auto name = last_component(path);
    if (!name) return std::nullopt;
    const std::size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

} // namespace corvila::fs
