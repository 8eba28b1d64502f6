/*
 * Expands a list of values into placeholders and runs the pattern once per chunk, passing the rows
 * straight on to the callback.
 */
#include "db/in_list.hpp"

#include <algorithm>

namespace corvila::db {

std::string placeholders(std::size_t count) {
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i)
        out += i ? ",?" : "?";
    return out;
}

void for_each_row_in(Connection& c, std::string_view pattern, std::span<const Param> values,
                     const std::function<void(const RowView&)>& row) {
    const std::size_t at = pattern.find("{}");
    if (at == std::string_view::npos) throw Error::usage("the IN pattern holds no {}");
    // At least 1, since a chunk of 0 would never advance the loop.
    const std::size_t chunk = std::max<std::size_t>(1, c.variable_limit());
    std::string sql;
    for (std::size_t start = 0; start < values.size(); start += chunk) {
        // With 2500 values and a limit of 1000, the parts hold 1000, 1000 and 500.
        const auto part = values.subspan(start, std::min(chunk, values.size() - start));
        sql.assign(pattern.substr(0, at));
        sql += placeholders(part.size());
        sql += pattern.substr(at + 2);
        c.for_each_row_bound(sql, part, row);
    }
}

} // namespace corvila::db
