#pragma once
#include "db/connection.hpp"

#include <cstdint>

namespace corvila::db {

// While it lives, the connection's commits are not synced to the disk one by one (WAL
// with synchronous NORMAL): a crash may lose the latest of them, each whole, never
// corrupt the database. The next commit with the connection's own setting syncs them
// all. For writes that may be lost, or that are redone when they are.
class RelaxedSync {
public:
    explicit RelaxedSync(Connection& c);
    ~RelaxedSync();
    RelaxedSync(const RelaxedSync&) = delete;
    RelaxedSync& operator=(const RelaxedSync&) = delete;
    // The connection's own setting again, before the end.
    void restore();

private:
    Connection& c_;
    std::int64_t saved_ = 0;
    bool restored_ = false;
};

} // namespace corvila::db
