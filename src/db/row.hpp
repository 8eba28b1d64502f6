#pragma once
#include "db/value.hpp"

#include <memory>

struct sqlite3_stmt;

namespace corvila::db {

// The current row of a running statement, read in place: texts are views into SQLite's
// own buffer, valid until the next row. For answers too big to copy row by row.
class RowView {
public:
    explicit RowView(sqlite3_stmt* stmt) : stmt_(stmt) {}
    std::string_view text(int column) const;
    std::int64_t integer(int column) const;

private:
    sqlite3_stmt* stmt_;
};

// One result row, owned, read by column name (migrations append columns, so positions
// are not a contract):
//
//   auto row = c.query_one("SELECT id, email FROM users WHERE username = $1", name);
//   auto id = row.get<std::string>("id");
//   auto email = row.get<std::optional<std::string>>("email");
class Row {
public:
    using Columns = std::shared_ptr<const std::vector<std::string>>;

    Row(Columns columns, std::vector<Value> values) : columns_(std::move(columns)), values_(std::move(values)) {}

    template <typename T> T get(std::string_view column) const {
        return Decode<T>::from(column, values_[index_of(column)]);
    }

    template <typename T> T get(std::size_t index) const {
        return Decode<T>::from((*columns_).at(index), values_.at(index));
    }

    const Value& value(std::string_view column) const { return values_[index_of(column)]; }
    const Value& value(std::size_t index) const { return values_.at(index); }
    const std::vector<std::string>& columns() const { return *columns_; }
    std::size_t size() const { return values_.size(); }

private:
    std::size_t index_of(std::string_view column) const;

    Columns columns_;
    std::vector<Value> values_;
};

} // namespace corvila::db
