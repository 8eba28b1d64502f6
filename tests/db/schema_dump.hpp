#pragma once
#include "db/connection.hpp"

#include <string>

namespace corvila::test {

// The schema as text, one table after another by name: columns (type, notnull,
// default, pk), foreign keys, unique constraints and indexes; then any other object.
std::string dump_schema(db::Connection& c);

// Every row of `table`, ordered by its first column, as "a|b|NULL|x'00ff'" lines.
std::string dump_rows(db::Connection& c, const std::string& table);

} // namespace corvila::test
