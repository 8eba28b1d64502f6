#pragma once
#include <string_view>

namespace corvila::http {

// The content type of a file by its name's extension, compared without regard to ASCII
// case; "application/octet-stream" when the extension is unknown or absent. `name` may
// be a whole path: only its last component counts, and a leading "." (".bashrc") is
// part of the name, not an extension.
std::string_view content_type_for(std::string_view name);

} // namespace corvila::http
