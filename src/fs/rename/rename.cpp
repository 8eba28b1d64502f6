#include "fs/rename/rename.hpp"

#include "error/app_error.hpp"
#include "fs/copy/copy_tree.hpp"
#include "fs/entry.hpp"
#include "fs/follow/metadata_paths.hpp"
#include "fs/names.hpp"
#include "fs/ops/remove_tree.hpp"
#include "fs/ops/rename.hpp"
#include "fs/ops/temp_sibling.hpp"
#include "fs/rename/unique_path.hpp"
#include "fs/task.hpp"
#include "fs/text.hpp"
#include "util/utf8.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace corvila::fs {

namespace {

int rename_path(const std::string& from, const std::string& to) {
    return rename_no_replace(AT_FDCWD, SysPath(from).c_str(), AT_FDCWD, SysPath(to).c_str());
}

// The same entry under two spellings (a case-insensitive folder), not merely the same
// file: two hard links in one folder share an inode, yet renaming one onto the other
// must stay a conflict.
bool same_object(const std::string& path, const std::string& target, std::string_view name) {
    const auto own = last_component(path);
    if (!own || unicode_lower(*own) != unicode_lower(name)) return false;
    struct statx a = {};
    struct statx b = {};
    if (!stat_path(SysPath(path), false, a) || !stat_path(SysPath(target), false, b)) return false;
    return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor && a.stx_ino == b.stx_ino;
}

// A change of spelling only. A case-insensitive folder sees the target as taken, and
// Linux treats a rename onto the same entry as done, so the item steps aside under a
// hidden name first. EEXIST, the item back in place, when the target is a separate entry
// after all.
int respell(const std::string& path, std::string_view folder, const std::string& target, std::string_view name) {
    std::string aside;
    int err;
    do {
        aside = join(folder, temp_sibling_name(name));
        err = rename_path(path, aside);
    } while (err == EEXIST);
    if (err != 0) return err;
    err = rename_path(aside, target);
    if (err != 0) rename_path(aside, path);
    return err;
}

// The suggestion of a conflict. A dangling link at the target is free by the followed
// look yet taken for a no-replace rename; the numbered names come next then.
std::string suggestion(std::string_view folder, const std::string& target, std::string_view name) {
    const std::string free = unique_path(target);
    if (free != target) return std::string(*last_component(free));
    for (unsigned n = 2;; ++n) {
        std::string candidate = numbered_name(name, n);
        if (unique_path(join(folder, candidate)) == join(folder, candidate)) return candidate;
    }
}

// The copy reaches the disk before the source goes, so a crash leaves one whole item.
void move_across_devices(const std::string& path, std::string_view folder, const std::string& target) {
    copy_tree(SysPath(path), SysPath(target));
    const int dir =
        ::open(SysPath(std::string(folder.empty() ? "." : folder)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) throw AppError::from_errno(errno);
    const int synced = ::syncfs(dir);
    const int sync_error = errno;
    ::close(dir);
    if (synced != 0) throw AppError::from_errno(sync_error);
    remove_tree(SysPath(path));
}

} // namespace

std::string checked_new_name(std::string_view requested) {
    const std::string_view name = util::trim_unicode_whitespace(requested);
    if (name.empty()) throw AppError::bad_request("name is required");
    if (name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..")
        throw AppError::bad_request("invalid name");
    return std::string(name);
}

std::variant<Renamed, RenameTaken> rename_blocking(std::string_view path_view, std::string_view name,
                                                   bool auto_rename) {
    const std::string path(path_view);
    struct statx st {};
    if (!stat_path(SysPath(path), true, st)) throw AppError::not_found("path not found: " + util::lossy_utf8(path));
    const auto folder_view = parent(path);
    if (!folder_view) throw AppError::bad_request("cannot rename this item");
    const std::string folder(*folder_view);

    std::string target = join(folder, name);
    std::string final_name(name);
    if (!same_components(target, path)) {
        int err = rename_path(path, target);
        if (err == EEXIST && same_object(path, target, name)) err = respell(path, folder, target, name);
        if (err == EEXIST) {
            if (!auto_rename) return RenameTaken{std::string(name), suggestion(folder, target, name)};
            for (unsigned n = 2; err == EEXIST; ++n) {
                final_name = numbered_name(name, n);
                target = join(folder, final_name);
                err = rename_path(path, target);
            }
        }
        if (err == EXDEV)
            move_across_devices(path, folder, target);
        else if (err != 0)
            throw AppError::from_errno(err);
    }

    if (!stat_path(SysPath(target), true, st)) throw AppError::from_errno(errno);
    return Renamed{fs_entry_from_statx(folder, final_name, st)};
}

awaitable<std::variant<Renamed, RenameTaken>> rename_item(db::Pool& pool, std::string path, std::string_view requested,
                                                          bool auto_rename) {
    const std::string name = checked_new_name(requested);
    auto work = [&] { return rename_blocking(path, name, auto_rename); };
    auto outcome = co_await run_blocking(std::move(work));
    if (const auto* renamed = std::get_if<Renamed>(&outcome); renamed && renamed->entry.path != path)
        co_await rewrite_metadata_paths(pool, path, renamed->entry.path);
    co_return outcome;
}

} // namespace corvila::fs
