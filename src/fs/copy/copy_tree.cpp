#include "fs/copy/copy_tree.hpp"

#include "error/app_error.hpp"

namespace corvila::fs {

void copy_tree(const SysPath&, const SysPath&) { throw AppError::internal("not implemented"); }

} // namespace corvila::fs
