#pragma once
#include "db/pool.hpp"
#include "runtime/asio.hpp"

namespace corvila::legacy_identifier {

// Carries the folders of the earlier bundle identifier over to the current one. On
// this platform the folders were never named after the old identifier, so there is
// nothing to move.
inline void move_legacy_app_data() {}

// Points stored face crop paths that still name the old data folder at the new one.
// Never fails: a failed update is logged.
awaitable<void> fix_legacy_crop_paths(db::Pool& pool);

} // namespace corvila::legacy_identifier
