#pragma once
// The application's per-user folders on Linux (XDG base directories) and the mkdir -p
// the program creates its folders with.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace corvila::dirs {

// The bundle identifier every per-application folder is named after.
inline constexpr const char* kAppId = "com.ombrant.corvila";

enum class AppDir { data, config, cache };

// Looks up an environment variable; nullptr when it is unset.
using EnvLookup = std::function<const char*(const char*)>;

// The process environment.
const char* process_env(const char* name);

// The folder app_dir names the application's folder in: $XDG_DATA_HOME, else
// $HOME/.local/share, and so on, by the same rules.
std::optional<std::filesystem::path> base_dir(AppDir kind, const EnvLookup& env = process_env);

// data:   $XDG_DATA_HOME/com.ombrant.corvila,   else $HOME/.local/share/com.ombrant.corvila
// config: $XDG_CONFIG_HOME/com.ombrant.corvila, else $HOME/.config/com.ombrant.corvila
// cache:  $XDG_CACHE_HOME/com.ombrant.corvila,  else $HOME/.cache/com.ombrant.corvila
// An empty or relative value counts as unset, for HOME too. nullopt when neither gives
// a folder; unresolved_reason says why.
std::optional<std::filesystem::path> app_dir(AppDir kind, const EnvLookup& env = process_env);

// The error text for an app_dir that could not be resolved, e.g. "neither XDG_DATA_HOME
// nor HOME is set to an absolute path".
std::string unresolved_reason(AppDir kind);

// mkdir -p where every folder created here, parents included, gets mode 0700 whatever
// the umask; folders that already exist are left as they are. Something other than a
// folder on the way gives ENOTDIR.
std::error_code create_dirs_0700(const std::filesystem::path& path);

} // namespace corvila::dirs
