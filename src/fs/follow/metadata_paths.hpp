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

// Moves every metadata row at or below `from` to `to`. AppError Internal with the
// database's text on failure.
awaitable<void> rewrite_metadata_paths(db::Pool& pool, std::string from, std::string to);

// Gives every metadata row at or below `source` a copy at or below `target`.
awaitable<void> copy_metadata_rows(db::Pool& pool, std::string source, std::string target);

} // namespace corvila::fs
