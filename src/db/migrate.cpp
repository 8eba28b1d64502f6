#include "db/migrate.hpp"

#include "db/relaxed_sync.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <vector>

namespace corvila::db {

namespace {

using Clock = std::chrono::steady_clock;

const std::string create_bookkeeping = R"(CREATE TABLE IF NOT EXISTS schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
))";

std::string name_of(std::int64_t version) { return "migration " + std::to_string(version); }

struct Timing {
    std::int64_t version;
    std::int64_t nanoseconds;
};

void record(Connection& c, const Timing& t) {
    c.execute("UPDATE schema_migrations SET execution_time = $1 WHERE version = $2", t.nanoseconds, t.version);
}

// `pending` is the previous migration's time: written after that migration's commit, as
// the first statement of this one's transaction, which saves a commit (an fsync) each.
void apply_one(Connection& c, const Migration& m, const Checksum& checksum, std::optional<Timing>& pending) {
    const auto start = Clock::now();
    try {
        Transaction tx(c);
        if (pending) record(c, *pending);
        c.execute_batch(std::string(m.sql));
        c.execute("INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
                  "VALUES ($1, $2, TRUE, $3, -1)",
                  m.version, m.description, std::span<const std::uint8_t>(checksum));
        tx.commit();
    } catch (const Error& e) {
        if (pending) record(c, *pending); // the rollback took it along
        throw MigrateError(MigrateError::Kind::Failed, m.version,
                           name_of(m.version) + " (" + std::string(m.description) + ") failed: " + e.what());
    }
    pending = Timing{m.version, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()};
}

} // namespace

Checksum migration_checksum(std::string_view sql) {
    Checksum digest{};
    unsigned int size = 0;
    if (!EVP_Digest(sql.data(), sql.size(), digest.data(), &size, EVP_sha384(), nullptr) || size != digest.size())
        throw std::runtime_error("SHA-384 digest failed");
    return digest;
}

void apply_migrations(Connection& c, std::span<const Migration> migrations) {
    c.execute_batch(create_bookkeeping);

    if (auto dirty =
            c.query_optional("SELECT version FROM schema_migrations WHERE NOT success ORDER BY version LIMIT 1")) {
        auto version = dirty->get<std::int64_t>("version");
        throw MigrateError(MigrateError::Kind::PartiallyApplied, version,
                           name_of(version) + " is partially applied; the database must be repaired by hand");
    }

    std::map<std::int64_t, Blob> recorded;
    for (const Row& row : c.query("SELECT version, checksum FROM schema_migrations ORDER BY version"))
        recorded.emplace(row.get<std::int64_t>("version"), row.get<Blob>("checksum"));
    for (const auto& [version, _] : recorded) {
        bool known = std::ranges::any_of(migrations, [v = version](const Migration& m) { return m.version == v; });
        if (!known)
            throw MigrateError(MigrateError::Kind::Missing, version,
                               name_of(version) + " was applied to this database but is unknown to this program");
    }

    std::vector<const Migration*> ordered;
    for (const Migration& m : migrations)
        ordered.push_back(&m);
    std::ranges::sort(ordered, {}, &Migration::version);

    std::vector<std::pair<const Migration*, Checksum>> todo;
    for (const Migration* m : ordered) {
        const Checksum checksum = migration_checksum(m->sql);
        if (auto found = recorded.find(m->version); found != recorded.end()) {
            if (!std::ranges::equal(found->second, checksum))
                throw MigrateError(MigrateError::Kind::Modified, m->version,
                                   name_of(m->version) + " was applied but has been modified since");
            continue;
        }
        todo.emplace_back(m, checksum);
    }

    // While several migrations are applied their commits need not each reach the disk: the
    // log keeps them in order, so a crash leaves a prefix of them, each whole, and the
    // rest run again. The last one commits with the connection's own setting, which syncs
    // all of them, so once migrating ends the database is as durable as before.
    std::optional<RelaxedSync> relaxed;
    if (todo.size() > 1) relaxed.emplace(c);
    std::optional<Timing> pending;
    for (std::size_t i = 0; i < todo.size(); ++i) {
        if (relaxed && i + 1 == todo.size()) relaxed->restore();
        apply_one(c, *todo[i].first, todo[i].second, pending);
    }
    if (pending) record(c, *pending);
}

awaitable<void> run_migrations(Pool& pool, std::span<const Migration> migrations) {
    co_await pool.with([migrations](Connection& c) { apply_migrations(c, migrations); });
}

awaitable<void> run_migrations(Pool& pool) { return run_migrations(pool, embedded_migrations()); }

} // namespace corvila::db
