#include "db/switch.hpp"

#include <string>

namespace corvila::db {

awaitable<bool> read_enabled_flag(Pool& pool, std::string_view table) {
    // `table` is one of the program's own names, never outside input.
    const std::string sql = "SELECT enabled FROM " + std::string(table) + " WHERE id = 1";
    co_return co_await pool.with([&sql](Connection& c) {
        auto row = c.query_optional(sql);
        return row && row->get<std::int64_t>("enabled") != 0;
    });
}

} // namespace corvila::db
