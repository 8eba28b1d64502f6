/*
 * Runs copy_item with links kept as links and metadata carried over, and reports a copy into
 * itself as a bad request naming the source.
 */
#include "fs/copy/copy_tree.hpp"

#include "error/app_error.hpp"
#include "fs/copy/copy_engine.hpp"

namespace corvila::fs {

void copy_tree(const SysPath& source, const SysPath& target) {
    CopyOptions options;
    options.follow_links = false;
    options.keep_metadata = true;
    try {
        copy_item(source, target, options);
    } catch (const CopyIntoItself&) {
        throw AppError::bad_request("cannot copy " + source.bytes() + " into itself");
    }
}

} // namespace corvila::fs
