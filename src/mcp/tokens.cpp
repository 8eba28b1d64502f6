/*
 * Creates, lists and deletes access tokens in `mcp_tokens` and reads or sets the one switch row in
 * `mcp_settings`. A new token is made from random bytes, hashed, and stored as the hash only; the
 * clear text goes back to the caller in CreatedToken and cannot be read again later. Listing and
 * deleting are bound to the user id in their SQL. The coroutines take strings by value, so their
 * lambdas can refer to them across the wait for a connection.
 */
#include "mcp/tokens.hpp"

#include "error/app_error.hpp"
#include "mcp/current_exe.hpp"
#include "mcp/local_api.hpp"
#include "util/base64.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

namespace corvila::mcp {

std::string new_token_text() {
    std::array<unsigned char, 32> bytes{};
    // RAND_bytes returns 1 only on success; otherwise the zeroed buffer must not become a token.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw AppError::internal("no random bytes for a new access token");
    return "cvl_" + util::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                        util::Base64::url);
}

// Without a salt, so the same token text always gives the same hash and can be matched against the
// stored column.
std::string hash_token(std::string_view token) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (unsigned char b : digest) {
        // High half first: byte 0x3f becomes "3f".
        hex += HEX[b >> 4];
        hex += HEX[b & 0xf];
    }
    return hex;
}

awaitable<CreatedToken> create_personal_token(db::Pool& pool, std::string user_id, std::string name) {
    CreatedToken created{util::new_uuid_v4(), new_token_text()};
    const std::string hash = hash_token(created.token);
    const std::string now = util::now_rfc3339();
    co_await pool.with([&](db::Connection& c) {
        return c.execute("INSERT INTO mcp_tokens (id, user_id, kind, name, token_hash, created_at)\n"
                         "         VALUES ($1, $2, 'personal', $3, $4, $5)",
                         created.id, user_id, name, hash, now);
    });
    co_return created;
}

awaitable<CreatedToken> create_named_token(db::Pool& pool, std::string user_id, std::string name) {
    std::string trimmed(util::trim_unicode_whitespace(name));
    // Checked after trimming, so a name of spaces alone is refused before a token is made.
    if (trimmed.empty()) throw AppError::bad_request("name is required");
    co_return co_await create_personal_token(pool, std::move(user_id), std::move(trimmed));
}

awaitable<Connections> list_connections(db::Pool& pool, std::string user_id) {
    auto rows = co_await pool.with([&](db::Connection& c) {
        // `token_hash` is left out of the columns, so it never reaches the answer.
        return c.query("SELECT id, kind, name, created_at, last_used_at FROM mcp_tokens\n"
                       "         WHERE user_id = $1 ORDER BY created_at DESC",
                       user_id);
    });
    Connections answer{local_mcp_url(), current_exe_string(), {}};
    answer.connections.reserve(rows.size());
    for (const auto& row : rows) {
        answer.connections.push_back(ConnectionRow{
            .id = row.get<std::string>("id"),
            .kind = row.get<std::string>("kind"),
            .name = row.get<std::string>("name"),
            .created_at = row.get<std::string>("created_at"),
            .last_used_at = row.get<std::optional<std::string>>("last_used_at"),
        });
    }
    co_return answer;
}

awaitable<void> delete_connection(db::Pool& pool, std::string user_id, std::string id) {
    const auto deleted = co_await pool.with([&](db::Connection& c) {
        return c.execute("DELETE FROM mcp_tokens WHERE id = $1 AND user_id = $2", id, user_id);
    });
    // No row deleted means an unknown id or one of another user; both get the same answer.
    if (deleted == 0) throw AppError::not_found("connection not found");
}

awaitable<bool> connector_enabled(db::Pool& pool) {
    co_return co_await pool.with([](db::Connection& c) {
        return c.query_one("SELECT enabled FROM mcp_settings WHERE id = 1").get<bool>("enabled");
    });
}

awaitable<bool> set_connector_enabled(db::Pool& pool, bool enabled) {
    // The time is renewed even when the switch already had this value.
    const std::string now = util::now_rfc3339();
    co_await pool.with([&](db::Connection& c) {
        return c.execute("UPDATE mcp_settings SET enabled = $1, updated_at = $2 WHERE id = 1", enabled ? 1 : 0, now);
    });
    co_return enabled;
}

} // namespace corvila::mcp
