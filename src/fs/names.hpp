#pragma once
// Path names taken apart by their bytes. std::filesystem is not used for this: it gives
// "" as the name of "/tmp/", "/" as the parent of "/" and ".." as the name of "/tmp/..".
//
// A path's components: a leading "/" (the root), then the pieces between "/"s, without
// empty pieces and without "." pieces except a first one of a relative path.
#include <optional>
#include <string>
#include <string_view>

namespace corvila::fs {

// The last component when it is a name: "/tmp/" and "/tmp/." give "tmp"; "/tmp/..",
// "/", "." and "" give none.
std::optional<std::string_view> last_component(std::string_view path);

// The path without its last component: none for "/" and ""; "/a" gives "/", "a" gives
// "" (empty, not none), "/a/.." gives "/a", "/a/b/" gives "/a".
std::optional<std::string_view> parent(std::string_view path);

// `name` below `base`: just `name` when `base` is empty, one "/" between them unless
// `base` ends with one already.
std::string join(std::string_view base, std::string_view name);

// True when both paths have the same components: "/a/b/", "/a//b" and "/a/./b" do.
bool same_components(std::string_view a, std::string_view b);

// What follows the last "." of the last component, when that "." is not its first
// character: "a.JPG" gives "JPG", "a." gives "", ".jpg" and "a" give none.
std::optional<std::string_view> extension(std::string_view path);

} // namespace corvila::fs
