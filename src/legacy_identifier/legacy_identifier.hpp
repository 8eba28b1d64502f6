#pragma once
#include "db/pool.hpp"
#include "platform/dirs/dirs.hpp"
#include "runtime/asio.hpp"

namespace corvila::legacy_identifier {

inline constexpr const char* OLD_APP_ID = "com.tovarnik.corvila";

// Renames the earlier identifier's data, cache and config folders to the current
// identifier's, one rename each, before anything opens them. An entry whose new folder
// already exists stays where it is. Does nothing without HOME; never fails: a failed
// rename is logged and the next entry tried.
void move_legacy_app_data(const dirs::EnvLookup& env = dirs::process_env);

// Points stored face crop paths that still name the old data folder at the new one.
// Never fails: a failed update is logged.
awaitable<void> fix_legacy_crop_paths(db::Pool& pool);

} // namespace corvila::legacy_identifier
