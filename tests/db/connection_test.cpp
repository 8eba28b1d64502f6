/*
 * Pins the SQLite layer on real database files: binding and typed reads, error kinds, chunked
 * lists, the statement cache, cursors, transactions, settings and file modes. The fixture tests
 * share the connection c, opened on a new file for each test. Where a leftover lock matters, a
 * second connection writes to the same path, because a connection does not block itself. Expected
 * errors are caught and compared by kind, and by SQLite's code where the database raised them.
 */
#include "db/connection.hpp"
#include "db/in_list.hpp"
#include "db/relaxed_sync.hpp"
#include "db_test_support.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>

using namespace corvila;
using db::Connection;
using db::Error;

namespace {

// The order of the members matters: path is built from dir and c from path, and on the way out c
// closes before dir is destroyed.
class ConnectionTest : public testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path path = dir / "data.db";
    Connection c{path};
};

mode_t mode_of(const std::filesystem::path& p) {
    // Zeroed so that a failed stat yields mode 0 instead of a random value. It is EXPECT and not
    // ASSERT because ASSERT can't be used in a function that returns a value.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

} // namespace

TEST_F(ConnectionTest, NumberedPlaceholdersBindByNameAndPlainOnesInOrder) {
    struct Case {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"SELECT $2 || $1", "ba"}, // SQLite numbers $-names by first appearance: by position this gives "ab"
        {"SELECT $1 || $2", "ab"}, {"SELECT $2 || $1 || $2", "bab"}, {"SELECT ? || ?", "ab"}, {"SELECT ?2 || ?1", "ba"},
    };
    // The arguments are the same for each statement, so only the placeholders decide the result: a
    // number picks its argument, and $2 used twice reads "b" twice, giving "bab".
    for (const auto& [sql, expected] : cases)
        EXPECT_EQ(c.query_one(sql, "a", "b").get<std::string>(0), expected) << sql;
}

TEST_F(ConnectionTest, ValuesRoundTripWithTheirTypes) {
    c.execute("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)");
    const db::Blob blob{0, 1, 0xff};
    // 1 << 40 does not fit in 32 bits, the blob contains a zero byte that would end a C string,
    // and the empty optional is stored as NULL.
    c.execute("INSERT INTO t VALUES ($1, $2, $3, $4, $5)", std::int64_t{1} << 40, 2.5, std::string(""), blob,
              std::optional<std::string>());
    auto row = c.query_one("SELECT * FROM t");
    EXPECT_EQ(row.get<std::int64_t>("i"), std::int64_t{1} << 40);
    EXPECT_EQ(row.get<double>("r"), 2.5);
    EXPECT_EQ(row.get<std::string>("s"), ""); // empty text stays text, not NULL
    EXPECT_EQ(row.get<db::Blob>("b"), blob);
    EXPECT_EQ(row.get<std::optional<std::string>>("n"), std::nullopt);
    EXPECT_EQ(row.get<std::optional<std::string>>("s"), "");
    EXPECT_TRUE(c.query_one("SELECT $1 AS yes", true).get<bool>("yes"));
}

// The extended code keeps the primary one in its low byte: 2067, 1299, 275 and 787 are all 19,
// SQLITE_CONSTRAINT, plus a multiple of 256. The last case fails while the statement is compiled
// and has the plain code 1.
TEST_F(ConnectionTest, ConstraintFailuresCarrySqliteExtendedCodeAndText) {
    c.execute_batch("CREATE TABLE parent (id TEXT PRIMARY KEY NOT NULL);"
                    "CREATE TABLE t (k TEXT NOT NULL UNIQUE, n INTEGER CHECK (n > 0),"
                    "                p TEXT REFERENCES parent(id));"
                    "INSERT INTO t (k) VALUES ('taken');");
    struct Case {
        const char* sql;
        int code;
        const char* message;
    } cases[] = {
        {"INSERT INTO t (k) VALUES ('taken')", 2067, "UNIQUE constraint failed: t.k"},
        {"INSERT INTO t (k) VALUES (NULL)", 1299, "NOT NULL constraint failed: t.k"},
        {"INSERT INTO t (k, n) VALUES ('x', 0)", 275, "CHECK constraint failed: n > 0"},
        {"INSERT INTO t (k, p) VALUES ('y', 'nobody')", 787, "FOREIGN KEY constraint failed"},
        {"SELECT absent FROM t", 1, "no such column: absent"},
    };
    for (const auto& [sql, code, message] : cases) {
        try {
            c.execute(sql);
            ADD_FAILURE() << sql << " succeeded";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Database) << sql;
            EXPECT_EQ(e.code(), code) << sql;
            EXPECT_EQ(e.message(), message) << sql;
            EXPECT_EQ(std::string(e.what()),
                      "error returned from database: (code: " + std::to_string(code) + ") " + message);
        }
    }
}

// Having no row is an error only for query_one; query_optional gives nullopt and query an empty
// list.
TEST_F(ConnectionTest, MissingRowIsNoRowForQueryOneAndNothingForQueryOptional) {
    c.execute("CREATE TABLE t (v TEXT)");
    try {
        c.query_one("SELECT v FROM t WHERE v = $1", "absent");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.is_no_row());
    }
    EXPECT_EQ(c.query_optional("SELECT v FROM t WHERE v = $1", "absent"), std::nullopt);
    EXPECT_TRUE(c.query("SELECT v FROM t").empty());
}

// Reads do not convert as SQLite itself would: an integer is not handed out as text, nor text as a
// number. NULL needs an optional, an unknown column name is the same kind of error, and 300 is
// refused for a uint8_t, which ends at 255.
TEST_F(ConnectionTest, ReadingAColumnAsTheWrongTypeOrNameIsADecodeError) {
    auto row = c.query_one("SELECT 1 AS n, 'x' AS s, NULL AS z");
    auto kind_of = [](auto read) {
        try {
            read();
        } catch (const Error& e) {
            return e.kind();
        }
        // Returned when the read succeeds. No check below expects this kind, so a read that should
        // have failed can't pass unnoticed.
        return Error::Kind::Usage;
    };
    EXPECT_EQ(kind_of([&] { row.get<std::string>("n"); }), Error::Kind::Decode);
    EXPECT_EQ(kind_of([&] { row.get<std::int64_t>("s"); }), Error::Kind::Decode);
    EXPECT_EQ(kind_of([&] { row.get<std::string>("z"); }), Error::Kind::Decode);
    EXPECT_EQ(kind_of([&] { row.get<std::string>("missing"); }), Error::Kind::Decode);
    EXPECT_EQ(kind_of([&] { c.query_one("SELECT 300 AS b").get<std::uint8_t>("b"); }), Error::Kind::Decode);
}

TEST_F(ConnectionTest, WrongArgumentCountOrSeveralStatementsAreRefused) {
    auto kind_of = [](auto run) {
        try {
            run();
        } catch (const Error& e) {
            return e.kind();
        }
        // The same trick with another kind: a statement that runs gives Database, which does not
        // match the expected Usage.
        return Error::Kind::Database;
    };
    EXPECT_EQ(kind_of([&] { c.query("SELECT $1, $2", "only one"); }), Error::Kind::Usage);
    EXPECT_EQ(kind_of([&] { c.execute("CREATE TABLE a (x); CREATE TABLE b (x)"); }), Error::Kind::Usage);
    // Text after the first semicolon is fine as long as it holds no further statement.
    EXPECT_NO_THROW(c.execute("SELECT 1; -- a trailing comment"));
}

// A list beyond the parameter limit runs chunk by chunk; every value is bound once, in
// order, and nothing at all runs for an empty list.
TEST_F(ConnectionTest, InListsRunInChunksThatFitTheParameterLimit) {
    c.execute_batch("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a'), ('b'), ('c'), ('d'), ('e')");
    // Lowers the limit on this connection alone, so five values are enough to need three
    // statements.
    sqlite3_limit(c.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 2);
    ASSERT_EQ(c.variable_limit(), 2u);
    const std::vector<std::string> values = {"e", "a", "x", "c", "e"};
    std::vector<db::Param> params;
    for (const auto& v : values)
        params.push_back(db::to_param(v));
    std::vector<std::string> rows;
    // The window count gives the number of rows its own statement found, which makes the chunks
    // visible. "x" matches nothing, so its chunk reports c/1. ORDER BY sorts within a chunk only,
    // and "e", listed in two chunks, comes back twice.
    db::for_each_row_in(c, "SELECT v || '/' || count(*) OVER () FROM t WHERE v IN ({}) ORDER BY v", params,
                        [&](const db::RowView& row) { rows.emplace_back(row.text(0)); });
    // Chunks {e, a}, {x, c}, {e}: each statement sees only its own chunk.
    EXPECT_EQ(rows, (std::vector<std::string>{"a/2", "e/2", "c/1", "e/1"}));
    rows.clear();
    db::for_each_row_in(c, "SELECT v FROM t WHERE v IN ({})", {},
                        [&](const db::RowView& row) { rows.emplace_back(row.text(0)); });
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(db::placeholders(3), "?,?,?");
}

TEST_F(ConnectionTest, StatementCacheKeepsTheHundredMostRecent) {
    // The 150 texts all differ, so none can reuse the statement of another, and the count has to
    // stop at the cap.
    for (int i = 0; i < 150; ++i)
        c.query_one("SELECT " + std::to_string(i));
    EXPECT_EQ(c.cached_statements(), 100u);
    c.query_one("SELECT 149"); // reuse, no growth
    EXPECT_EQ(c.cached_statements(), 100u);
}

TEST_F(ConnectionTest, AnUnfinishedReadLeavesNoLockBehind) {
    c.execute_batch("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);");
    ASSERT_TRUE(c.query_optional("SELECT v FROM t")); // stops after the first of three rows
    Connection writer(path);
    auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(writer.execute("INSERT INTO t VALUES (4)")); // would wait 5 s, then fail, if c kept its read lock
    // Two seconds is well below the busy timeout of 5000 ms, so a write that had to wait it out
    // would fail this check.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Two cursors step side by side on one connection; one ended early keeps no read lock.
TEST_F(ConnectionTest, CursorsStepSideBySideAndEndingOneEarlyLeavesNoLock) {
    c.execute_batch("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);");
    std::vector<std::int64_t> seen;
    {
        auto up = c.cursor("SELECT v FROM t WHERE v >= ? ORDER BY v", 2);
        auto down = c.cursor("SELECT v FROM t ORDER BY v DESC");
        // Two rounds run, reading 2 and 3, then 3 and 2. On the third, up has no more rows and &&
        // skips down.next(), so down leaves the scope with the row 1 still unread.
        while (up.next() && down.next()) {
            seen.push_back(up.row().integer(0));
            seen.push_back(down.row().integer(0));
        }
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{2, 3, 3, 2}));
    Connection writer(path);
    auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(writer.execute("INSERT INTO t VALUES (4)"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The same text as down had, so the cached statement is used again; it must start from the top
    // and see the new row.
    auto all = c.cursor("SELECT v FROM t ORDER BY v DESC");
    ASSERT_TRUE(all.next());
    EXPECT_EQ(all.row().integer(0), 4); // the statement came back from the cache reset
    // A bad statement is reported by cursor() itself, before any call of next().
    EXPECT_THROW(c.cursor("SELECT nothing FROM t"), Error);
}

TEST_F(ConnectionTest, SettingsOfEveryConnection) {
    EXPECT_EQ(c.query_one("PRAGMA foreign_keys").get<std::int64_t>(0), 1);
    EXPECT_EQ(c.query_one("PRAGMA busy_timeout").get<std::int64_t>(0), 5000);
    EXPECT_EQ(c.query_one("PRAGMA journal_mode").get<std::string>(0), "wal");
    EXPECT_EQ(c.query_one("PRAGMA synchronous").get<std::int64_t>(0), 2); // FULL
    EXPECT_EQ(c.query_one("PRAGMA mmap_size").get<std::int64_t>(0), 1 << 30);
}

TEST_F(ConnectionTest, RelaxedSyncGivesTheConnectionItsSettingBack) {
    const auto synchronous = [this] { return c.query_one("PRAGMA synchronous").get<std::int64_t>(0); };
    {
        // The setting can come back in two ways: by restore() here, with the destructor still to
        // run after it, and by the destructor alone in the next block.
        db::RelaxedSync relaxed(c);
        EXPECT_EQ(synchronous(), 1); // NORMAL
        relaxed.restore();
        EXPECT_EQ(synchronous(), 2);
    }
    {
        const db::RelaxedSync relaxed(c);
        c.execute("CREATE TABLE t (v INTEGER)");
    }
    EXPECT_EQ(synchronous(), 2);
}

TEST_F(ConnectionTest, TransactionRollsBackUnlessCommitted) {
    c.execute("CREATE TABLE t (v INTEGER)");
    {
        // Leaves its scope without commit(), so the destructor rolls the insert back; only the 2
        // from the next block remains.
        db::Transaction tx(c);
        c.execute("INSERT INTO t VALUES (1)");
    }
    {
        db::Transaction tx(c);
        c.execute("INSERT INTO t VALUES (2)");
        tx.commit();
    }
    auto rows = c.query("SELECT v FROM t");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get<int>("v"), 2);
    EXPECT_FALSE(c.in_transaction());
}

TEST(DatabaseFile, CreatedPrivateUnderAnOrdinaryUmaskAndSoIsItsJournal) {
    test::TempDir dir;
    // Under 022 a file created with the usual 0666 would end up as 0644, so 0600 can only come
    // from the code under test. The umask belongs to the whole process and is put back afterwards.
    const mode_t saved = ::umask(022);
    {
        Connection c(dir / "data.db");
        c.execute("CREATE TABLE t (v INTEGER)");
        db::Transaction tx(c);
        c.execute("INSERT INTO t VALUES (1)");
        // Checked while the connection is open, since SQLite removes both side files when the last
        // connection closes.
        EXPECT_EQ(mode_of(dir / "data.db-wal"), 0600u);
        EXPECT_EQ(mode_of(dir / "data.db-shm"), 0600u);
    }
    ::umask(saved);
    EXPECT_EQ(mode_of(dir / "data.db"), 0600u);
}

TEST(DatabaseFile, AnExistingFileKeepsItsMode) {
    test::TempDir dir;
    // The temporary connection closes at the end of this statement, so the mode is changed on a
    // file that nobody has open.
    Connection(dir / "data.db").execute("CREATE TABLE t (v INTEGER)");
    std::filesystem::permissions(dir / "data.db", std::filesystem::perms(0640));
    Connection again(dir / "data.db");
    EXPECT_EQ(mode_of(dir / "data.db"), 0640u);
}

TEST(DatabaseFile, ADirectoryInItsPlaceFailsWhenThePoolOpens) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "data.db");
    test::IoThread io;
    try {
        io.run(db::open_database(dir / "data.db"));
        ADD_FAILURE() << "a directory opened as a database";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::Database);
        // Only the low byte is compared, because an extended code adds detail above it: 526, the
        // code for a directory, gives 14, SQLITE_CANTOPEN.
        EXPECT_EQ(e.code() & 0xff, SQLITE_CANTOPEN) << e.what();
    }
}
