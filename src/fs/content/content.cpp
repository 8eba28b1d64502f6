#include "fs/content/content.hpp"
#include "error/app_error.hpp"
#include "fs/entry.hpp"
#include "fs/names.hpp"
#include "util/utf8.hpp"

namespace corvila::fs {

std::string content_file_blocking(std::string_view path, const std::filesystem::path& cache_dir) {
    const auto sys = SysPath::try_make(path);
    struct statx st {};
    if (!sys || !stat_path(*sys, true, st)) throw AppError::not_found("path not found: " + util::lossy_utf8(path));
    // Not only folders: a FIFO or a device would hold a thread open forever or answer
    // endless bytes.
    if (!S_ISREG(st.stx_mode)) throw AppError::bad_request("not a file: " + util::lossy_utf8(path));
    if (!is_heic_photo(path)) return std::string(path);

    const std::filesystem::path cache_file = cache_dir / heic_cache_name(path, modified_time(st));
    // Previews are renamed into place when complete, so one that exists is whole.
    struct statx cached {};
    if (stat_path(SysPath(cache_file.native()), true, cached)) return cache_file.native();
    create_heic_cache_dir(cache_dir);
    convert_heic_blocking(*sys, cache_file);
    return cache_file.native();
}

} // namespace corvila::fs
