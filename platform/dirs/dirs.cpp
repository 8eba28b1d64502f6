/*
 * Chooses the per-user base folder for data, config or cache from environment variables, and
 * creates folder chains with mode 0700. Each lookup goes through the caller's `EnvLookup`, and an
 * XDG value and HOME must pass the same absolute-path test. The folder creation is independent of
 * the lookup: it takes a path and reports failure as an error code.
 */
#include "platform/dirs/dirs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace corvila::dirs {
namespace {

struct Layout {
    const char* xdg_variable;
    const char* under_home;
};

Layout layout(AppDir kind) {
    switch (kind) {
    case AppDir::data:
        return {"XDG_DATA_HOME", ".local/share"};
    case AppDir::config:
        return {"XDG_CONFIG_HOME", ".config"};
    case AppDir::cache:
        // Leaves the switch for the final return, so that every path through the function yields a
        // layout.
        break;
    }
    return {"XDG_CACHE_HOME", ".cache"};
}

std::optional<std::filesystem::path> absolute_from(const EnvLookup& env, const char* name) {
    const char* value = env(name);
    if (!value || !*value) return std::nullopt;
    std::filesystem::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

} // namespace

const char* process_env(const char* name) { return std::getenv(name); }

std::optional<std::filesystem::path> base_dir(AppDir kind, const EnvLookup& env) {
    const Layout l = layout(kind);
    // A relative value falls through to HOME: XDG_DATA_HOME=data with HOME=/home/u gives
    // /home/u/.local/share.
    if (auto base = absolute_from(env, l.xdg_variable)) return *base;
    if (auto home = absolute_from(env, "HOME")) return *home / l.under_home;
    return std::nullopt;
}

std::optional<std::filesystem::path> app_dir(AppDir kind, const EnvLookup& env) {
    if (auto base = base_dir(kind, env)) return *base / kAppId;
    return std::nullopt;
}

std::string unresolved_reason(AppDir kind) {
    return std::string("neither ") + layout(kind).xdg_variable + " nor HOME is set to an absolute path";
}

std::error_code create_dirs_0700(const std::filesystem::path& path) {
    if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::filesystem::path prefix;
    // Parents come first: "/a/b" is tried as "/", "/a", then "/a/b".
    for (const auto& part : path) {
        if (part.empty()) continue; // from a trailing "/"
        prefix /= part;
        struct stat st;
        // `stat` follows links, so a link to a folder passes as a folder.
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
            continue;
        }
        if (errno != ENOENT) return {errno, std::generic_category()};
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            // The umask may have taken bits away; the folder is ours, so set it exactly.
            if (::chmod(prefix.c_str(), 0700) != 0) return {errno, std::generic_category()};
            continue;
        }
        // Saved before the next `stat`, which may overwrite errno.
        const int err = errno;
        // Someone else may have created it in the meantime.
        if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return {err, std::generic_category()};
    }
    return {};
}

} // namespace corvila::dirs
