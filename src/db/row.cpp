#include "db/row.hpp"

namespace corvila::db {

namespace detail {

const char* type_name(const Value& v) {
    static constexpr const char* names[] = {"NULL", "INTEGER", "REAL", "TEXT", "BLOB"};
    return names[v.index()];
}

void mismatch(std::string_view column, const char* expected, const Value& found) {
    throw Error::decode("error occurred while decoding column \"" + std::string(column) + "\": expected " +
                        expected + ", found " + type_name(found));
}

} // namespace detail

std::size_t Row::index_of(std::string_view column) const {
    const auto& names = *columns_;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == column) return i;
    throw Error::decode("no column found for name: " + std::string(column));
}

} // namespace corvila::db
