#pragma once
#include "db/row.hpp"
#include "db/statement_cache.hpp"

#include <SQLiteCpp/Database.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvila::db {

// One SQLite connection: read-write, created when missing (0600), extended result codes,
// 5 s busy time-out, WAL journal with synchronous FULL, foreign keys on, pages read
// through a memory map of up to 1 GiB, 100 cached
// statements. Blocking: use it only on the
// blocking pool (Pool::with does that).
//
// Placeholders: "$N" binds the N-th argument wherever $N stands; "?" binds in order.
//
//   auto changes = c.execute("UPDATE users SET username = $2 WHERE id = $1", id, name);
//   auto rows = c.query("SELECT path, tag FROM file_tags WHERE path = ?", path);
//   auto user = c.query_optional("SELECT * FROM users WHERE username = $1", name);
class Connection {
    class Lease; // a cached statement taken for one run

public:
    static constexpr std::size_t default_statement_cache = 100;

    explicit Connection(const std::filesystem::path& path, std::size_t statement_cache = default_statement_cache);
    // Another program's database, opened read only: never created, nothing written
    // (query_only), 5 s busy time-out. Error when it cannot be opened.
    struct ReadOnly {};
    Connection(const std::filesystem::path& path, ReadOnly);
    // The database as it is, never created: a pool's later connections, which must fail
    // once the file is gone rather than start an empty database in its place.
    struct Existing {};
    Connection(const std::filesystem::path& path, Existing);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement to its end; the number of rows it changed.
    template <typename... A> std::uint64_t execute(std::string_view sql, const A&... args) {
        return run_execute(sql, params(args...));
    }

    template <typename... A> std::vector<Row> query(std::string_view sql, const A&... args) {
        return run_query(sql, params(args...), SIZE_MAX);
    }

    // The first row; Error::Kind::NoRow when there is none.
    template <typename... A> Row query_one(std::string_view sql, const A&... args) {
        auto row = query_optional(sql, args...);
        if (!row) throw Error::no_row();
        return std::move(*row);
    }

    template <typename... A> std::optional<Row> query_optional(std::string_view sql, const A&... args) {
        auto rows = run_query(sql, params(args...), 1);
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    }

    // Calls fn(const RowView&) for each row, without copying the rows out.
    template <typename Fn, typename... A> void for_each_row(std::string_view sql, Fn&& fn, const A&... args) {
        run_each(sql, params(args...), [&fn](const RowView& row) { fn(row); });
    }

    // for_each_row with as many parameters as the caller counts at run time (IN lists).
    template <typename Fn> void for_each_row_bound(std::string_view sql, std::span<const Param> params, Fn&& fn) {
        run_each(sql, params, [&fn](const RowView& row) { fn(row); });
    }

    // A statement its caller steps row by row, for walks that stop early or step several
    // statements side by side. The row's texts last until the next step; the statement
    // goes back to the cache when the cursor ends. `sql` must outlive the cursor.
    class Cursor {
    public:
        Cursor(Cursor&&) noexcept;
        ~Cursor();
        // Steps to the next row; false at the end.
        bool next();
        RowView row() const;

    private:
        friend class Connection;
        explicit Cursor(std::unique_ptr<Lease> lease);
        std::unique_ptr<Lease> lease_;
    };
    template <typename... A> Cursor cursor(std::string_view sql, const A&... args) {
        return open_cursor(sql, params(args...));
    }

    // The most parameters one statement may take on this connection.
    std::size_t variable_limit() const;

    // Several statements without parameters, run by sqlite3_exec (migrations, scripts).
    void execute_batch(const std::string& sql);

    std::int64_t last_insert_rowid() const;
    bool in_transaction() const;
    // True when the connection answers `SELECT 1`.
    bool ping() noexcept;
    std::size_t cached_statements() const { return cache_.size(); }
    std::chrono::steady_clock::time_point created_at() const { return created_at_; }
    sqlite3* handle() const { return db_.getHandle(); }

private:
    template <typename... A> static std::array<Param, sizeof...(A)> params(const A&... args) {
        return {to_param(args)...};
    }

    StatementPtr statement(std::string_view sql); // from the cache, or compiled
    Lease prepare(std::string_view sql);
    std::uint64_t run_execute(std::string_view sql, std::span<const Param> params);
    std::vector<Row> run_query(std::string_view sql, std::span<const Param> params, std::size_t limit);
    void run_each(std::string_view sql, std::span<const Param> params, const std::function<void(const RowView&)>& fn);
    Cursor open_cursor(std::string_view sql, std::span<const Param> params);

    Connection(SQLite::Database db, std::size_t statement_cache); // the read-write settings

    SQLite::Database db_;
    StatementCache cache_; // after db_: statements are finalized before the connection closes
    std::chrono::steady_clock::time_point created_at_ = std::chrono::steady_clock::now();
};

// BEGIN now, ROLLBACK on destruction unless commit() ran.
class Transaction {
public:
    explicit Transaction(Connection& c);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& c_;
    bool done_ = false;
};

} // namespace corvila::db
