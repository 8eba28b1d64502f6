#include "db/relaxed_sync.hpp"

#include "db/error.hpp"

#include <string>

namespace corvila::db {

RelaxedSync::RelaxedSync(Connection& c) : c_(c) {
    const Row row = c_.query_one("PRAGMA synchronous");
    saved_ = row.get<std::int64_t>("synchronous");
    c_.execute_batch("PRAGMA synchronous = NORMAL");
}

RelaxedSync::~RelaxedSync() {
    try {
        restore();
    } catch (const Error&) {
        // Only ever less durable for this connection's later commits; nothing to undo.
    }
}

void RelaxedSync::restore() {
    if (restored_) return;
    restored_ = true;
    c_.execute_batch("PRAGMA synchronous = " + std::to_string(saved_));
}

} // namespace corvila::db
