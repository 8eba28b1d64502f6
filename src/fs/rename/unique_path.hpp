#pragma once
// Free sibling names: "photo.jpg" taken gives "photo (2).jpg", then "photo (3).jpg"...
#include <string>
#include <string_view>

namespace corvila::fs {

// `name` with " (n)" between its stem and its extension. The extension is what follows
// the last dot, unless that dot is the first character: "photo.jpg" gives "photo (2).jpg",
// "README" "README (2)", "a.tar.gz" "a.tar (2).gz", "name." "name (2).", ".profile"
// ".profile (2)". Invalid UTF-8 in either part is replaced by U+FFFD.
std::string numbered_name(std::string_view name, unsigned n);

// `path` when nothing exists there (links followed: a dangling link is free), else the
// first of numbered_name(last component, 2, 3, ...) in the same folder that is free.
// A check only: callers that must not lose a race claim the name themselves (exclusive
// create, no-replace rename) and go on with the next n on EEXIST. AppError Internal for a
// NUL in `path`.
std::string unique_path(std::string_view path);

} // namespace corvila::fs
