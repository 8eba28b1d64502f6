/*
 * Turns mounted volumes and the HOME variable into the records that browsing starts from. Volume
 * text is converted lossily to UTF-8, while a HOME that is not UTF-8 is refused.
 */
#include "fs/disks/disks.hpp"

#include "error/app_error.hpp"
#include "fs/task.hpp"
#include "util/utf8.hpp"

#include <cstdlib>

namespace corvila::fs {

DiskRoot disk_root(const mounts::Volume& volume) {
    DiskRoot root;
    root.path = util::lossy_utf8(volume.mount_point);
    root.name = util::lossy_utf8(volume.label);
    // Trimming serves only this test; a label with visible text keeps its surrounding spaces.
    if (util::trim_unicode_whitespace(root.name).empty()) root.name = root.path;
    root.total_bytes = volume.total_bytes;
    root.available_bytes = volume.available_bytes;
    return root;
}

std::vector<DiskRoot> enumerate_disks(const mounts::MountTable& table) {
    std::vector<DiskRoot> roots;
    for (const auto& volume : mounts::list_volumes(table))
        roots.push_back(disk_root(volume));
    return roots;
}

HomeDir home_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !util::is_valid_utf8(home)) throw AppError::internal("HOME environment variable is not set");
    return HomeDir{home, "linux"};
}

awaitable<std::vector<DiskRoot>> list_roots() {
    // The default mount table is built inside the lambda, so that happens on the blocking pool
    // too.
    co_return co_await run_blocking([] { return enumerate_disks(); });
}

} // namespace corvila::fs
