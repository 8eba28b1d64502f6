#include "mcp/batch_metadata.hpp"

#include "db/error.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <span>

namespace corvila::mcp {

namespace {

// SQLite's default limit on parameters is far above this.
constexpr std::size_t CHUNK = 500;

std::string placeholders(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += i ? ",?" : "?";
    return out;
}

struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

[[noreturn]] void fail(sqlite3* db) { throw db::Error::from_connection(db); }

// Runs `sql` with `paths` bound to its "?" in order; `row` gets each row's statement.
// The IN list's length varies, so the statement is prepared here rather than taken
// from the connection's cache of fixed-parameter statements.
template <typename Row>
void each_row(db::Connection& c, const std::string& sql, std::span<const std::string> paths, Row row) {
    sqlite3* db = c.handle();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) fail(db);
    std::unique_ptr<sqlite3_stmt, Finalize> statement(raw);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (sqlite3_bind_text(raw, static_cast<int>(i + 1), paths[i].data(), static_cast<int>(paths[i].size()),
                              SQLITE_STATIC) != SQLITE_OK)
            fail(db);
    }
    for (;;) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE) return;
        if (step != SQLITE_ROW) fail(db);
        row(raw);
    }
}

std::string text_column(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

} // namespace

PathMetadata read_batch_metadata(db::Connection& c, const std::vector<std::string>& paths) {
    PathMetadata out;
    for (std::size_t start = 0; start < paths.size(); start += CHUNK) {
        const std::span<const std::string> chunk(paths.data() + start, std::min(CHUNK, paths.size() - start));
        const std::string in = placeholders(chunk.size());
        each_row(c, "SELECT path, tag FROM file_tags WHERE path IN (" + in + ") ORDER BY created_at", chunk,
                 [&](sqlite3_stmt* s) { out.tags[text_column(s, 0)].push_back(text_column(s, 1)); });
        each_row(c, "SELECT path, rating FROM file_ratings WHERE path IN (" + in + ")", chunk,
                 [&](sqlite3_stmt* s) { out.ratings[text_column(s, 0)] = sqlite3_column_int64(s, 1); });
    }
    return out;
}

awaitable<PathMetadata> batch_metadata(db::Pool& pool, const std::vector<std::string>& paths) {
    if (paths.empty()) co_return PathMetadata{};
    co_return co_await pool.with([&paths](db::Connection& c) { return read_batch_metadata(c, paths); });
}

} // namespace corvila::mcp
