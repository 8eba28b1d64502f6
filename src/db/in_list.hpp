#pragma once
// Statements over a list of values, "... IN ({})" with one placeholder per value.
#include "db/connection.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace corvila::db {

// "?,?,?" for three.
std::string placeholders(std::size_t count);

// Runs `pattern`, whose "{}" becomes one "?" per value, with `values` bound in order, and
// hands each row to `row`. A list longer than the connection's parameter limit runs as
// several statements over consecutive chunks, so rows come per chunk: callers that need
// distinct rows unite them. An empty list runs nothing.
void for_each_row_in(Connection& c, std::string_view pattern, std::span<const Param> values,
                     const std::function<void(const RowView&)>& row);

} // namespace corvila::db
