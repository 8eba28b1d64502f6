#pragma once
// Storing a request body as a file, and making one new folder.
#include "fs/records.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace corvila::fs {

// Something already exists where a file was to be written without overwriting: its name
// (empty when the path has none).
struct WriteConflict {
    std::string name;
};

// Writes `body` to `path`. Without `overwrite` the file is created exclusively, so
// nothing that exists (a dangling link included) is written over: WriteConflict. With
// `overwrite` a regular file is replaced by a complete new one (a temporary sibling
// renamed over it, keeping its mode); a link is written at the file it points to; other
// files, and files with several links, are written in place. AppError from the system.
std::variant<FsEntry, WriteConflict> write_file(std::string_view path, std::string_view body, bool overwrite);

// The name of a new folder, trimmed of Unicode white space at both ends. BadRequest
// "name is required" when nothing is left, "invalid folder name" for a name holding "/"
// or "\" and for "." and "..". `name` must be UTF-8.
std::string checked_folder_name(std::string_view name);

// Makes the folder `name` (checked already) inside `parent` (used as sent). Conflict
// "a file or folder with that name already exists" when the name is taken; AppError
// from the system otherwise.
FsEntry create_folder(std::string_view parent, std::string_view name);

} // namespace corvila::fs
