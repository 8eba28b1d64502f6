#include "fs/follow/metadata_paths.hpp"

#include "error/app_error.hpp"

namespace corvila::fs {

std::string swap_path_prefix(std::string_view path, std::string_view source, std::string_view target) {
    std::string out(target);
    if (path.size() > source.size()) out.append(path.substr(source.size()));
    return out;
}

awaitable<void> rewrite_metadata_paths(db::Pool&, std::string, std::string) {
    throw AppError::internal("not implemented");
    co_return;
}

awaitable<void> copy_metadata_rows(db::Pool&, std::string, std::string) {
    throw AppError::internal("not implemented");
    co_return;
}

} // namespace corvila::fs
