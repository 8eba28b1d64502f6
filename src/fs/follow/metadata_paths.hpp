#pragma once
// Metadata follows its file: a move or rename rewrites the paths of the rows at and below
// the item, a copy gives the copy rows of its own.
#include "db/pool.hpp"
#include "runtime/asio.hpp"

#include <string>
#include <string_view>

namespace corvila::fs {

// `target` when `path` is `source`, else `target` followed by what follows `source` in
// `path`.
std::string swap_path_prefix(std::string_view path, std::string_view source, std::string_view target);

// Moves every metadata row at or below `from` to `to`, in one transaction: all rows
// follow or none does. A row already at a new path of a path-keyed table (rating, group,
// bookmark) is replaced by the moved one. AppError Internal with the database's text on
// failure.
awaitable<void> rewrite_metadata_paths(db::Pool& pool, std::string from, std::string to);

// Gives every metadata row at or below `source` a copy at or below `target`, in one
// transaction. Tags, comments and faces get new ids (tags become the user's own);
// ratings and groups already at a target path take the copied values; bookmarks already
// there stay. AppError Internal with the database's text on failure.
awaitable<void> copy_metadata_rows(db::Pool& pool, std::string source, std::string target);

// The same on a connection the caller holds, on a blocking thread; db::Error on failure,
// nothing changed.
void rewrite_metadata_paths_blocking(db::Connection& c, const std::string& from, const std::string& to);
void copy_metadata_rows_blocking(db::Connection& c, const std::string& source, const std::string& target);

} // namespace corvila::fs
