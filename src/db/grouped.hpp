#pragma once
// Many small statements whose failures are each ignored, committed together: one sync
// of the log for the lot instead of one per statement, with the same outcome per
// statement as if each had run on its own.
#include "db/connection.hpp"
#include "db/error.hpp"

#include <functional>

namespace corvila::db {

class StatementGroup {
public:
    // Runs one statement; false when it failed, its failure ignored. When the failure
    // took the group's transaction with it (a trigger's RAISE(ROLLBACK), a full disk),
    // the whole group is run again statement by statement (see run_grouped).
    template <typename Fn> bool attempt(Fn&& statement) {
        // A failure swallowed elsewhere may have ended the transaction: nothing may then
        // run on its own in the group's place.
        if (in_transaction_ && !c_.in_transaction()) throw Lost{};
        try {
            statement();
            return true;
        } catch (const Error&) {
            if (in_transaction_ && !c_.in_transaction()) throw Lost{};
            return false;
        }
    }

    // True while the statements share one transaction, so what they report is only
    // final once it commits.
    bool in_transaction() const { return in_transaction_; }

private:
    friend void run_grouped(Connection& c, const std::function<void(StatementGroup&)>& statements);
    struct Lost {};
    StatementGroup(Connection& c, bool in_transaction) : c_(c), in_transaction_(in_transaction) {}
    Connection& c_;
    bool in_transaction_;
};

// Runs `statements` inside one BEGIN IMMEDIATE ... COMMIT. When the transaction cannot
// begin, is rolled back by SQLite or does not commit, `statements` runs again from the
// start with each statement committed on its own; so it must start from scratch each
// time it is called (reset its counters first).
void run_grouped(Connection& c, const std::function<void(StatementGroup&)>& statements);

} // namespace corvila::db
