/*
 * Turns raw bytes into a SysPath after a single search for a NUL: try_make searches first, then
 * passes Checked to skip the throwing constructor.
 */
#include "fs/sys_path.hpp"

#include "error/app_error.hpp"

namespace corvila::fs {

SysPath::SysPath(std::string bytes) : bytes_(std::move(bytes)) {
    if (bytes_.find('\0') != std::string::npos) throw AppError::internal(std::string(NUL_IN_PATH));
}

std::optional<SysPath> SysPath::try_make(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    return SysPath(Checked{}, std::string(bytes));
}

} // namespace corvila::fs
