#include "error/app_error.hpp"
#include "legacy_identifier/legacy_identifier.hpp"
#include "log/log.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace corvila::legacy_identifier {
namespace {

const log::Target LOG{"qx_corvila_lib::legacy_identifier"};

// WebKit's data lives inside the data folder here, so it moves with it; the config
// folder takes the place of the preferences file.
constexpr dirs::AppDir MOVED[] = {dirs::AppDir::data, dirs::AppDir::cache, dirs::AppDir::config};

bool status_readable(const std::filesystem::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

} // namespace

void move_legacy_app_data(const dirs::EnvLookup& env) {
    const char* home = env("HOME");
    if (!home || !*home) return;
    for (const dirs::AppDir kind : MOVED) {
        const auto base = dirs::base_dir(kind, env);
        if (!base) continue;
        const std::filesystem::path from = *base / OLD_APP_ID;
        const std::filesystem::path to = *base / dirs::kAppId;
        if (!status_readable(from) || status_readable(to)) continue;
        if (std::rename(from.c_str(), to.c_str()) == 0)
            LOG.info("moved {} to {}", from.string(), to.string());
        else
            LOG.warn("couldn't move {} to {}: {}", from.string(), to.string(), os_error_text(errno));
    }
}

} // namespace corvila::legacy_identifier
