#pragma once
#include "db/pool.hpp"

#include <string_view>

namespace corvila::db {

// The `enabled` flag of a singleton settings table (id = 1). Throws when it cannot be
// read; background tasks count that as off.
awaitable<bool> read_enabled_flag(Pool& pool, std::string_view table);

} // namespace corvila::db
