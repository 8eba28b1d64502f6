/*
 * Reads columns of the current SQLite row in place, finds an owned row's columns by name and words
 * the decoding errors.
 */
#include "db/row.hpp"

#include <sqlite3.h>

namespace corvila::db {

namespace detail {

const char* type_name(const Value& v) {
    // In the order of Value's alternatives, which index() counts from 0.
    static constexpr const char* names[] = {"NULL", "INTEGER", "REAL", "TEXT", "BLOB"};
    return names[v.index()];
}

void mismatch(std::string_view column, const char* expected, const Value& found) {
    throw Error::decode("error occurred while decoding column \"" + std::string(column) + "\": expected " + expected +
                        ", found " + type_name(found));
}

} // namespace detail

std::string_view RowView::text(int column) const {
    // Fetched before the length, because sqlite3_column_text may convert the value and so change
    // its byte count.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!bytes) return {};
    return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::int64_t RowView::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

// A linear scan; of duplicate names the first wins.
std::size_t Row::index_of(std::string_view column) const {
    const auto& names = *columns_;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == column) return i;
    throw Error::decode("no column found for name: " + std::string(column));
}

} // namespace corvila::db
