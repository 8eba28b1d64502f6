#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace corvila::db {

// One schema migration as shipped in the executable. Shipped files are frozen: the
// checksum of `sql` is recorded when it is applied and checked at every start.
struct Migration {
    std::int64_t version;
    std::string_view description; // the file name's words: 0012_email_auth.sql -> "email auth"
    std::string_view sql;         // the file's bytes, exactly
};

// migrations/*.sql, ascending by version; generated into the build by
// cmake/embed_migrations.cmake.
std::span<const Migration> embedded_migrations();

} // namespace corvila::db
