#pragma once
#include "fs/sys_path.hpp"

#include <string>
#include <string_view>

namespace corvila::fs {

// Writes `source` as a JPEG of quality 90 at `target`, through a temporary sibling; the
// target's parent folders are created as needed. With `claim_name` a taken target name
// goes on with numbered_name(name, 2, 3, ...). Returns the target used. AppError: the
// system's text for a folder that cannot be made or written, "sips failed to convert
// {source} to JPEG" when the image cannot be read or written.
std::string convert_to_jpeg(const SysPath& source, const SysPath& target, bool claim_name);

} // namespace corvila::fs
