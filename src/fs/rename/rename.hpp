#pragma once
// Giving a file or folder a new name inside its own folder.
#include "db/pool.hpp"
#include "fs/records.hpp"
#include "runtime/asio.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace corvila::fs {

// The name a rename, or a transfer's rename_to, asks for: `requested` without Unicode
// white space at its ends. AppError BadRequest "name is required" when nothing is left,
// "invalid name" for a name with "/" or "\" and for "." and "..". `requested` must be
// valid UTF-8.
std::string checked_new_name(std::string_view requested);

struct Renamed {
    FsEntry entry; // of the new path, links followed
};

// The name is taken by another item; the first free numbered name in its place.
struct RenameTaken {
    std::string name; // the name asked for
    std::string suggested_name;
};

// Renames `path` to `name` in its folder; blocking. The rename never replaces: a name
// taken meanwhile is a conflict too, or with `auto_rename` the next free numbered name,
// claimed by the rename itself. A name differing only in case from the item's own (or a
// case-insensitive file system's view of it) renames the item. Across devices the item
// is copied and then removed. AppError NotFound "path not found: <path>" when the item
// does not exist, BadRequest "cannot rename this item" for the root, else from the
// system's error.
std::variant<Renamed, RenameTaken> rename_blocking(std::string_view path, std::string_view name, bool auto_rename);

// The whole rename: the name checked, the item renamed on the blocking pool, then its
// metadata moved along. The item is renamed already when the metadata fails; that
// failure is still the answer, so the user learns that its metadata stayed behind.
awaitable<std::variant<Renamed, RenameTaken>> rename_item(db::Pool& pool, std::string path, std::string_view requested,
                                                          bool auto_rename);

} // namespace corvila::fs
