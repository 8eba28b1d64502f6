#pragma once
#include "db/migrations.hpp"
#include "db/pool.hpp"

#include <array>
#include <stdexcept>

namespace corvila::db {

// Why the schema could not be brought up to date, and for which migration version.
class MigrateError : public std::runtime_error {
public:
    enum class Kind {
        PartiallyApplied, // recorded as not successful
        Missing,          // recorded, but not among the program's migrations
        Modified,         // recorded with another checksum than the program's text
        Failed,           // its SQL failed; it was rolled back
    };
    MigrateError(Kind kind, std::int64_t version, const std::string& text)
        : std::runtime_error(text), kind_(kind), version_(version) {}
    Kind kind() const noexcept { return kind_; }
    std::int64_t version() const noexcept { return version_; }

private:
    Kind kind_;
    std::int64_t version_;
};

using Checksum = std::array<std::uint8_t, 48>;

// SHA-384 of a migration's SQL text, as recorded in schema_migrations.
Checksum migration_checksum(std::string_view sql);

// Applies the embedded migrations not yet applied, in version order, each in its own
// transaction, on one connection of `pool`; when several are pending only the last
// commit waits for the disk, and it makes all of them durable. Throws MigrateError, or db::Error when the
// bookkeeping itself fails.
awaitable<void> run_migrations(Pool& pool);
awaitable<void> run_migrations(Pool& pool, std::span<const Migration> migrations);

// The same, blocking, on a connection the caller holds.
void apply_migrations(Connection& c, std::span<const Migration> migrations);

} // namespace corvila::db
