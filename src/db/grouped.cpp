#include "db/grouped.hpp"

namespace corvila::db {

void run_grouped(Connection& c, const std::function<void(StatementGroup&)>& statements) {
    StatementGroup alone(c, false);
    try {
        c.execute("BEGIN IMMEDIATE");
    } catch (const Error&) {
        statements(alone);
        return;
    }
    try {
        StatementGroup group(c, true);
        statements(group);
        c.execute("COMMIT");
        return;
    } catch (const StatementGroup::Lost&) {
    } catch (const Error&) {}
    // Nothing of the group stands; a ROLLBACK that fails leaves no way to go on.
    if (c.in_transaction()) c.execute("ROLLBACK");
    statements(alone);
}

} // namespace corvila::db
