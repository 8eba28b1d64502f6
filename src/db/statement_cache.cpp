/*
 * Moves prepared statements out of and back into a list ordered by last use, with an index by SQL
 * text beside it.
 */
#include "db/statement_cache.hpp"

#include <sqlite3.h>

namespace corvila::db {

void FinalizeStatement::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

StatementPtr StatementCache::take(std::string_view sql) {
    auto found = index_.find(sql);
    if (found == index_.end()) return nullptr;
    auto entry = found->second;
    // The index goes first: its key views text that the list entry owns.
    index_.erase(found);
    StatementPtr stmt = std::move(entry->second);
    entries_.erase(entry);
    return stmt;
}

void StatementCache::put(std::string sql, StatementPtr stmt) {
    if (capacity_ == 0 || index_.contains(sql)) return; // the nested twin of a cached one is dropped
    entries_.emplace_front(std::move(sql), std::move(stmt));
    // The key must view the stored string, since sql has been moved from.
    index_.emplace(entries_.front().first, entries_.begin());
    if (entries_.size() > capacity_) {
        index_.erase(entries_.back().first);
        entries_.pop_back();
    }
}

} // namespace corvila::db
