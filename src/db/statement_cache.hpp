#pragma once
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

struct sqlite3_stmt;

namespace corvila::db {

struct FinalizeStatement {
    void operator()(sqlite3_stmt* stmt) const noexcept;
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Prepared statements of one connection by SQL text, least recently used evicted first.
// A statement in use is taken out, so a nested use of the same text prepares its own.
class StatementCache {
public:
    explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}

    // The cached statement for `sql`, removed from the cache; null when none.
    StatementPtr take(std::string_view sql);
    // Keeps `stmt` as the most recently used; it must already be reset.
    void put(std::string sql, StatementPtr stmt);

    std::size_t size() const { return index_.size(); }

private:
    using Entry = std::pair<std::string, StatementPtr>;
    std::size_t capacity_;
    std::list<Entry> entries_;                                               // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_; // views into entries_
};

} // namespace corvila::db
