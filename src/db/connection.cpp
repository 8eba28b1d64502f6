#include "db/connection.hpp"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <utility>

namespace corvila::db {

namespace {

constexpr int busy_timeout_ms = 5000;

// The file will hold tokens: create it 0600 ourselves instead of leaving its mode to the
// umask. Any failure is SQLite's to report when it opens the path.
void create_private_file(const std::filesystem::path& path) {
    if (path.empty() || path == ":memory:") return;
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

SQLite::Database open_with(const std::filesystem::path& path, int flags) {
    try {
        return SQLite::Database(path.c_str(), flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, busy_timeout_ms);
    } catch (const SQLite::Exception& e) {
        throw Error::database(e.getExtendedErrorCode(), e.what());
    }
}

SQLite::Database open_file(const std::filesystem::path& path) {
    create_private_file(path);
    return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool only_separators(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v;") == std::string_view::npos; }

// True when `rest`, the text after the first statement, holds another statement.
bool holds_statement(sqlite3* db, std::string_view rest) {
    if (only_separators(rest)) return false;
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &raw, nullptr);
    StatementPtr stmt(raw);
    return rc != SQLITE_OK || stmt != nullptr;
}

StatementPtr compile(sqlite3* db, std::string_view sql) {
    if (sql.size() > INT_MAX) throw Error::usage("the SQL text is too long");
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    StatementPtr stmt(raw);
    if (rc != SQLITE_OK) throw Error::from_connection(db);
    if (!stmt) throw Error::usage("the SQL text holds no statement");
    if (holds_statement(db, std::string_view(tail, sql.data() + sql.size() - tail)))
        throw Error::usage("the SQL text holds more than one statement; use execute_batch");
    return stmt;
}

int bind_one(sqlite3_stmt* stmt, int index, const Param& p) {
    switch (p.type) {
    case Param::Type::Null:
        return sqlite3_bind_null(stmt, index);
    case Param::Type::Integer:
        return sqlite3_bind_int64(stmt, index, p.integer);
    case Param::Type::Real:
        return sqlite3_bind_double(stmt, index, p.real);
    case Param::Type::Text: // a null pointer would bind NULL, not ""
        return sqlite3_bind_text64(stmt, index, p.bytes.data() ? p.bytes.data() : "", p.bytes.size(), SQLITE_STATIC,
                                   SQLITE_UTF8);
    case Param::Type::Blob:
        if (p.bytes.empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
        return sqlite3_bind_blob64(stmt, index, p.bytes.data(), p.bytes.size(), SQLITE_STATIC);
    }
    return SQLITE_MISUSE;
}

// Argument N goes to the parameter named "$N" wherever it stands (SQLite numbers named
// parameters by first appearance, so "$2 ... $1" must not bind by position); a
// statement with "?" placeholders binds in order.
void bind(sqlite3* db, sqlite3_stmt* stmt, std::span<const Param> params) {
    int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != static_cast<int>(params.size()))
        throw Error::usage("the statement takes " + std::to_string(expected) + " parameters, " +
                           std::to_string(params.size()) + " were given");
    for (int n = 1; n <= expected; ++n) {
        char name[16] = "$";
        *std::to_chars(name + 1, name + sizeof name - 1, n).ptr = '\0';
        int index = sqlite3_bind_parameter_index(stmt, name);
        if (index == 0) index = n;
        if (bind_one(stmt, index, params[n - 1]) != SQLITE_OK) throw Error::from_connection(db);
    }
}

Value read_column(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(stmt, i);
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
        auto bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
        return Blob(bytes, bytes + sqlite3_column_bytes(stmt, i));
    }
    default:
        return std::monostate{};
    }
}

} // namespace

// A statement taken from the cache for one run. Going back it is reset, so no read lock
// outlives the run, and its bindings are cleared, so no borrowed argument is kept.
class Connection::Lease {
public:
    Lease(StatementCache& cache, std::string_view sql, StatementPtr stmt)
        : cache_(cache), sql_(sql), stmt_(std::move(stmt)) {}
    ~Lease() {
        sqlite3_reset(stmt_.get());
        sqlite3_clear_bindings(stmt_.get());
        cache_.put(std::string(sql_), std::move(stmt_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    sqlite3_stmt* get() const { return stmt_.get(); }

private:
    StatementCache& cache_;
    std::string_view sql_;
    StatementPtr stmt_;
};

Connection::Connection(const std::filesystem::path& path, std::size_t statement_cache)
    : Connection(open_file(path), statement_cache) {}

Connection::Connection(const std::filesystem::path& path, Existing)
    : Connection(open_with(path, SQLITE_OPEN_READWRITE), default_statement_cache) {}

Connection::Connection(SQLite::Database db, std::size_t statement_cache) : db_(std::move(db)), cache_(statement_cache) {
    sqlite3_extended_result_codes(handle(), 1);
    // WAL: a commit is one sync of the log instead of several of journal and file, and
    // readers never wait for a writer. FULL keeps each commit as durable as before.
    // Pages are read in place from the system's cache (mmap) instead of copied out by a
    // read call each, which is most of the cost of statements that scan large indexes.
    execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; "
                  "PRAGMA mmap_size = 1073741824");
}

Connection::Connection(const std::filesystem::path& path, ReadOnly)
    : db_(open_with(path, SQLITE_OPEN_READONLY)), cache_(default_statement_cache) {
    sqlite3_extended_result_codes(handle(), 1);
    execute_batch("PRAGMA query_only = true");
}

StatementPtr Connection::statement(std::string_view sql) {
    StatementPtr stmt = cache_.take(sql);
    return stmt ? std::move(stmt) : compile(handle(), sql);
}

Connection::Lease Connection::prepare(std::string_view sql) { return Lease(cache_, sql, statement(sql)); }

std::uint64_t Connection::run_execute(std::string_view sql, std::span<const Param> params) {
    Lease stmt = prepare(sql);
    bind(handle(), stmt.get(), params);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {}
    if (rc != SQLITE_DONE) throw Error::from_connection(handle());
    if (sqlite3_stmt_readonly(stmt.get())) return 0;
    return static_cast<std::uint64_t>(sqlite3_changes64(handle()));
}

std::vector<Row> Connection::run_query(std::string_view sql, std::span<const Param> params, std::size_t limit) {
    Lease stmt = prepare(sql);
    bind(handle(), stmt.get(), params);
    const int count = sqlite3_column_count(stmt.get());
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        names.emplace_back(sqlite3_column_name(stmt.get(), i));
    auto columns = std::make_shared<const std::vector<std::string>>(std::move(names));

    std::vector<Row> rows;
    while (rows.size() < limit) {
        int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw Error::from_connection(handle());
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            values.push_back(read_column(stmt.get(), i));
        rows.emplace_back(columns, std::move(values));
    }
    return rows;
}

void Connection::run_each(std::string_view sql, std::span<const Param> params,
                          const std::function<void(const RowView&)>& fn) {
    Lease stmt = prepare(sql);
    bind(handle(), stmt.get(), params);
    const RowView row(stmt.get());
    for (;;) {
        int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw Error::from_connection(handle());
        fn(row);
    }
}

Connection::Cursor::Cursor(std::unique_ptr<Lease> lease) : lease_(std::move(lease)) {}
Connection::Cursor::Cursor(Cursor&&) noexcept = default;
Connection::Cursor::~Cursor() = default;

bool Connection::Cursor::next() {
    const int rc = sqlite3_step(lease_->get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw Error::from_connection(sqlite3_db_handle(lease_->get()));
}

RowView Connection::Cursor::row() const { return RowView(lease_->get()); }

Connection::Cursor Connection::open_cursor(std::string_view sql, std::span<const Param> params) {
    auto stmt = std::make_unique<Lease>(cache_, sql, statement(sql));
    bind(handle(), stmt->get(), params);
    return Cursor(std::move(stmt));
}

void Connection::execute_batch(const std::string& sql) {
    if (sqlite3_exec(handle(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw Error::from_connection(handle());
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle()); }

std::size_t Connection::variable_limit() const {
    return static_cast<std::size_t>(sqlite3_limit(handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1));
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(handle()) == 0; }

bool Connection::ping() noexcept {
    try {
        return query_one("SELECT 1").get<std::int64_t>(0) == 1;
    } catch (...) {
        return false;
    }
}

Transaction::Transaction(Connection& c) : c_(c) { c_.execute("BEGIN"); }

Transaction::~Transaction() {
    // SQLite may already have rolled back on its own (a full disk, an interrupt).
    if (done_ || !c_.in_transaction()) return;
    try {
        c_.execute("ROLLBACK");
    } catch (...) {}
}

void Transaction::commit() {
    c_.execute("COMMIT");
    done_ = true;
}

} // namespace corvila::db
