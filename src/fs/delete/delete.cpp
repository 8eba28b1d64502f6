/*
 * Checks that all given paths exist, then removes them one by one, permanently or through the
 * Trash. Both ways act on the named entry itself: its folder may be resolved, but a link in last
 * place is not followed. The existence check does follow links, so a link whose target is gone
 * counts as missing.
 */
#include "fs/delete/delete.hpp"

#include "error/app_error.hpp"
#include "fs/entry.hpp"
#include "fs/names.hpp"
#include "fs/ops/remove_tree.hpp"
#include "fs/sys_path.hpp"
#include "util/utf8.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace corvila::fs {

namespace {

using CString = std::unique_ptr<char, decltype(&std::free)>;

// The entry a path names, written without a trailing "/" or "/.": with those, the
// system would resolve a link at the end and the removal would act on its target.
std::string entry_path(const std::string& path) {
    // "/a/link/" becomes "/a/link"; a path without a last component or a parent is passed on
    // unchanged.
    const auto name = last_component(path);
    const auto folder = parent(path);
    if (!name || !folder) return path;
    return join(*folder, *name);
}

void remove_for_good(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        const SysPath sys(path);
        struct statx st;
        // Stats again right before removing, because an earlier item may have taken this one
        // along: with "/a" and "/a/b", the second fails here with ENOENT.
        if (!stat_path(sys, true, st)) throw AppError::from_errno(errno);
        remove_tree(SysPath(entry_path(path)));
    }
}

void move_to_trash(const std::vector<std::string>& paths, const trash::Environment& env) {
    try {
        std::vector<std::string> full;
        full.reserve(paths.size());
        // Resolves the whole list before moving anything, so a path that cannot be resolved leaves
        // all items in place.
        for (const std::string& path : paths)
            full.push_back(trash_full_path(path));
        for (const std::string& path : full)
            trash::trash_item(path, env);
    } catch (const trash::Failure& failure) {
        throw AppError::internal("Error during a `trash` operation: " + failure.text());
    }
}

} // namespace

std::string trash_full_path(std::string_view path) {
    std::string absolute(path);
    if (!path.starts_with('/')) {
        // Given a null buffer, getcwd allocates the result itself, hence the owner that calls
        // free.
        const CString cwd(::getcwd(nullptr, 0), &std::free);
        if (!cwd) throw trash::Failure::could_not_access("[Current working directory]");
        absolute = join(cwd.get(), path);
    }
    const auto folder = parent(absolute);
    if (!folder) throw trash::Failure::targeted_root();
    // Only the folder goes through realpath; resolving the whole path would put a link's target in
    // the Trash instead of the link.
    const CString canonical(::realpath(SysPath(*folder).c_str(), nullptr), &std::free);
    if (!canonical) throw trash::Failure::canonicalize_path(util::lossy_utf8(*folder));
    const auto name = last_component(absolute);
    if (!name) return canonical.get();
    return join(canonical.get(), *name);
}

void delete_items(const std::vector<std::string>& paths, bool permanent, const trash::Environment& env) {
    // All first: one missing path leaves every other in place.
    for (const std::string& path : paths) {
        const auto sys = SysPath::try_make(path);
        struct statx st;
        if (!sys || !stat_path(*sys, true, st)) throw AppError::not_found("path not found: " + path);
    }
    if (permanent)
        remove_for_good(paths);
    else
        move_to_trash(paths, env);
}

void delete_items(const std::vector<std::string>& paths, bool permanent) {
    delete_items(paths, permanent, trash::Environment::of_process());
}

} // namespace corvila::fs
