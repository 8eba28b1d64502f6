#pragma once
// An assistant client's JSON configuration file: another program's file, of which we own
// one entry ("mcpServers" / "corvila") and keep everything else as it was, in its order.
// Blocking; failures are AppError.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace corvila::mcp {

// The file's top-level object: {} when the file is missing or blank. A file we cannot
// read is the system's error, one that is not UTF-8 Internal "{path} isn't valid UTF-8",
// one that is not one JSON object BadRequest "{path} isn't valid JSON - ...".
nlohmann::ordered_json read_client_config(const std::string& path);

// The value of "mcpServers" / "corvila", or null.
const nlohmann::ordered_json* find_server_entry(const nlohmann::ordered_json& config);

// Puts `entry` at "mcpServers" / "corvila" (in its old place, or last), or removes it
// without one. "mcpServers" is made an object first and stays, even empty.
void set_server_entry(nlohmann::ordered_json& config, std::optional<nlohmann::ordered_json> entry);

// Two-space indented, one member or element per line, non-ASCII as it is; no final
// line break.
std::string pretty_json(const nlohmann::ordered_json& value);

// Replaces the file with `config`'s pretty form and "\n", through "<path>.corvila-tmp"
// and a rename, after copying an existing file to "<path>.corvila-backup" (that path is
// the result). The file holds a secret: it and its backup get the old file's mode with
// nothing beyond 0600, a new file 0600, and folders made for it 0700.
std::optional<std::string> write_client_config(const std::string& path, const nlohmann::ordered_json& config);

} // namespace corvila::mcp
