/*
 * Stores this installation's id and name and the discovery switch, each in a single row with id 1.
 * Database work goes through on_db, so callers see AppErrors. The identity row is created when
 * first needed, and a change of the switch is written before the supervisor is woken to read it.
 */
#include "peer/identity.hpp"

#include "db/error.hpp"
#include "error/app_error.hpp"
#include "state/app_state.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace corvila::peer {

namespace {

std::optional<PeerIdentity> read_identity(db::Connection& c) {
    auto row = c.query_optional("SELECT device_id, device_name FROM peer_identity WHERE id = 1");
    if (!row) return std::nullopt;
    return PeerIdentity{row->get<std::string>("device_id"), row->get<std::string>("device_name")};
}

// Runs fn on a pooled connection; database errors become AppError.
template <typename Fn> awaitable<std::invoke_result_t<Fn&, db::Connection&>> on_db(db::Pool& pool, Fn fn) {
    try {
        co_return co_await pool.with(std::move(fn));
    } catch (const db::Error& e) {
        throw AppError::from_db(e);
    }
}

} // namespace

awaitable<PeerIdentity> ensure_identity(db::Pool& pool) {
    auto identity = co_await on_db(pool, [](db::Connection& c) {
        if (auto found = read_identity(c)) return found;
        // If another caller inserted the row after the read above, the conflict clause drops this
        // new id. The second read then returns the stored row, so both callers get the same id.
        c.execute("INSERT INTO peer_identity (id, device_id, device_name) VALUES (1, ?, ?) ON CONFLICT(id) DO NOTHING",
                  util::new_uuid_v4(), "Mac");
        return read_identity(c);
    });
    if (!identity) throw AppError::not_found("resource not found");
    co_return std::move(*identity);
}

awaitable<PeerIdentity> rename_identity(AppState& state, std::string_view device_name) {
    // Trimmed before the check, so a name of blanks alone is refused and "  Desk " is stored as
    // "Desk".
    std::string name(util::trim_unicode_whitespace(device_name));
    if (name.empty()) throw AppError::bad_request("device_name is required");
    // Makes sure the row exists; on an empty table the UPDATE below would change nothing and the
    // name would be lost.
    auto identity = co_await ensure_identity(*state.pool);
    co_await on_db(*state.pool, [&name](db::Connection& c) {
        return c.execute("UPDATE peer_identity SET device_name = ? WHERE id = 1", name);
    });
    // The returned identity is patched in memory, not read again. `name` can be moved only now,
    // because the update above used it by reference.
    identity.device_name = std::move(name);
    co_return identity;
}

awaitable<bool> discovery_enabled(AppState& state) {
    co_return co_await on_db(*state.pool, [](db::Connection& c) {
        return c.query_one("SELECT enabled FROM discovery_settings WHERE id = 1").get<bool>("enabled");
    });
}

awaitable<bool> set_discovery_enabled(AppState& state, bool enabled) {
    const auto now = util::now_rfc3339();
    co_await on_db(*state.pool, [&](db::Connection& c) {
        return c.execute("UPDATE discovery_settings SET enabled = ?, updated_at = ? WHERE id = 1", enabled ? 1 : 0,
                         now);
    });
    // Must follow the write: woken earlier, the supervisor could read the old value and sleep for
    // another full period. If the write throws, this line isn't reached.
    state.peer.discovery_wakeup->notify_one();
    co_return enabled;
}

} // namespace corvila::peer
