/*
 * Checks the database that the embedded migrations build: its schema, its seed rows, the record of
 * applied migrations and the constraints that guard the data. The tests run on the MigratedDb
 * fixture and reach its database through with(). Broad checks compare text from dump_schema and
 * dump_rows; constraint checks run a statement and compare SQLite's extended result code, which
 * tells a foreign key failure from a check or primary key failure. Two tests also read files below
 * CORVILA_SOURCE_DIR, so they need the source tree at run time.
 */
#include "db_test_support.hpp"
#include "schema_dump.hpp"

#include <fstream>
#include <sstream>

using namespace corvila;
using db::Connection;

namespace {

// Reads in binary mode, so bytes arrive unchanged. A file that cannot be opened gives an empty
// string and no error, which callers have to allow for.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The code of the constraint failure `sql` meets, or 0 when it succeeds.
int failure_code(Connection& c, const std::string& sql) {
    try {
        c.execute(sql);
        return 0;
    } catch (const db::Error& e) {
        // The extended code: the low byte is 19, SQLITE_CONSTRAINT, and the next one says which
        // kind. A foreign key failure is 19 + 3 * 256 = 787.
        return e.code();
    }
}

using Schema = test::MigratedDb;

} // namespace

TEST_F(Schema, AFreshDatabaseHoldsExactlyTheSchema) {
    auto expected = read_file(std::filesystem::path(CORVILA_SOURCE_DIR) / "tests/db/expected_schema.txt");
    // read_file gives an empty string for a missing file, so this stops with a plain cause before
    // the whole schema is printed as a difference.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(with([](Connection& c) { return test::dump_schema(c); }), expected);
}

TEST_F(Schema, SeedRowsAreThereAndEveryOtherTableIsEmpty) {
    // Values are in the form dump_rows writes, columns split by "|" and rows ordered by the first
    // column, so "ai" stands before "default". The times are fixed ones, which lets them be
    // compared as text.
    const std::map<std::string, std::string> seeded = {
        {"ai_settings", "1|0|0|0|1970-01-01T00:00:00Z\n"},
        {"categories", "ai|AI|1970-01-01T00:00:00Z\ndefault|Default|1970-01-01T00:00:00Z\n"},
        {"discovery_settings", "1|0|1970-01-01T00:00:00Z\n"},
        {"mcp_settings", "1|1|1970-01-01T00:00:00Z\n"},
    };
    with([&](Connection& c) {
        // Goes through the tables that exist and not through the map, so a migration that seeds
        // another table fails here until its rows are added above. schema_migrations is left out
        // because its rows hold run times and dates.
        for (const auto& t :
             c.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'schema_migrations'")) {
            auto name = t.get<std::string>("name");
            auto found = seeded.find(name);
            EXPECT_EQ(test::dump_rows(c, name), found == seeded.end() ? "" : found->second) << name;
        }
    });
}

TEST_F(Schema, EveryMigrationIsRecordedAsAppliedWithItsChecksumAndTime) {
    // In order of version: entry i belongs to version i + 1, so a new migration adds its text at
    // the end and raises the counts of 15 in this file.
    const char* descriptions[] = {"init",
                                  "file metadata",
                                  "file groups",
                                  "categories",
                                  "bookmarks",
                                  "workspace state",
                                  "saved searches",
                                  "ai media",
                                  "indexed files",
                                  "peer sync",
                                  "peer owner username",
                                  "email auth",
                                  "claude connector",
                                  "claude connector settings",
                                  "metadata indexes"};
    auto rows = with([](Connection& c) { return c.query("SELECT * FROM schema_migrations ORDER BY version"); });
    // Must stop the test on failure, as the loop uses the row number as an index into descriptions
    // and embedded.
    ASSERT_EQ(rows.size(), 15u);
    auto embedded = db::embedded_migrations();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(row.get<std::int64_t>("version"), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(row.get<std::string>("description"), descriptions[i]);
        EXPECT_TRUE(row.get<bool>("success"));
        // Worked out again from the embedded SQL, so no checksum has to be kept up by hand here.
        auto checksum = db::migration_checksum(embedded[i].sql);
        EXPECT_EQ(row.get<db::Blob>("checksum"), db::Blob(checksum.begin(), checksum.end()));
        // Time taken and date differ from run to run, so they are checked for being present and
        // sensible, not for a value.
        EXPECT_GE(row.get<std::int64_t>("execution_time"), 0);
        EXPECT_FALSE(row.get<std::string>("installed_on").empty());
    }
}

TEST_F(Schema, MigrationsEmbedTheFilesByteForByte) {
    auto embedded = db::embedded_migrations();
    ASSERT_EQ(embedded.size(), 15u);
    std::filesystem::path dir = std::filesystem::path(CORVILA_SOURCE_DIR) / "migrations";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        auto name = entry.path().filename().string();
        // The number before the first underscore is the version: "0003_x" gives 3. A name that
        // does not start with a number makes stoll throw, so a stray file in the folder fails the
        // test.
        auto version = std::stoll(name.substr(0, name.find('_')));
        ++files;
        // Keeps the index below within the 15 entries. The version serves as the index because a
        // directory is listed in no set order.
        ASSERT_LE(version, 15) << name;
        EXPECT_EQ(embedded[static_cast<std::size_t>(version - 1)].sql, read_file(entry.path())) << name;
    }
    // The loop shows that the files found are embedded; the count shows that no embedded migration
    // lacks its file.
    EXPECT_EQ(files, 15u);
}

TEST_F(Schema, SecondRunChangesNothing) {
    auto snapshot = [&] {
        // The rows of schema_migrations carry the date and run time of each migration, so one that
        // ran again would show even if it left the schema as it was.
        return with([](Connection& c) { return test::dump_schema(c) + test::dump_rows(c, "schema_migrations"); });
    };
    auto before = snapshot();
    migrate();
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Schema, DeletingAUserCascadesToItsSessionsAndTokens) {
    with([](Connection& c) {
        c.execute("INSERT INTO users (id, username, password_hash, created_at) VALUES ('u1', 'ann', 'h', 't')");
        c.execute("INSERT INTO cloud_sessions (user_id, token, expires_at) VALUES ('u1', 'tok', 't')");
        c.execute("INSERT INTO mcp_tokens (id, user_id, kind, name, token_hash, created_at) "
                  "VALUES ('m1', 'u1', 'personal', 'laptop', 'hash', 't')");
        // One row, because SQLite's change count leaves out rows removed by a cascade. The cascade
        // itself depends on foreign keys being enforced on the connection, which SQLite has to be
        // told to do.
        EXPECT_EQ(c.execute("DELETE FROM users WHERE id = 'u1'"), 1u);
        EXPECT_EQ(c.query_one("SELECT count(*) AS n FROM cloud_sessions").get<int>("n"), 0);
        EXPECT_EQ(c.query_one("SELECT count(*) AS n FROM mcp_tokens").get<int>("n"), 0);
    });
}

TEST_F(Schema, ReferencesWithoutCascadeBlockTheDelete) {
    // setup adds a row that refers to a parent row, and remove then tries to delete that parent.
    // The parents are the user and face inserted below and the seeded categories.
    struct Case {
        const char* name;
        const char* setup;
        const char* remove;
    } cases[] = {
        {"comment", "INSERT INTO file_comments VALUES ('c1', '/a', 'u1', 'hi', 't')",
         "DELETE FROM users WHERE id = 'u1'"},
        {"workspace", "INSERT INTO workspace_state VALUES ('u1', '{}', 't')", "DELETE FROM users WHERE id = 'u1'"},
        {"cover face", "INSERT INTO people VALUES ('p1', 'Ann', 'f1', 't')", "DELETE FROM faces WHERE id = 'f1'"},
        {"tag category", "INSERT INTO tag_categories VALUES ('red', 'ai', 't')",
         "DELETE FROM categories WHERE id = 'ai'"},
        {"group category", "INSERT INTO group_categories VALUES ('g', 'default', 't')",
         "DELETE FROM categories WHERE id = 'default'"},
    };
    with([&](Connection& c) {
        c.execute("INSERT INTO users (id, username, password_hash, created_at) VALUES ('u1', 'ann', 'h', 't')");
        c.execute("INSERT INTO faces (id, path, bbox_x, bbox_y, bbox_w, bbox_h, embedding, detected_at) "
                  "VALUES ('f1', '/p.jpg', 0, 0, 1, 1, x'00', 't')");
        for (const auto& [name, setup, remove] : cases) {
            // A transaction for each case, with no commit. Were the comment row of the first case
            // kept, it would block the delete in the workspace case too and hide a missing
            // reference there.
            db::Transaction tx(c);
            c.execute(setup);
            EXPECT_EQ(failure_code(c, remove), 787) << name; // SQLITE_CONSTRAINT_FOREIGNKEY
        }
        // The same rule from the other side: a row may not name a user who does not exist.
        EXPECT_EQ(failure_code(c, "INSERT INTO file_comments VALUES ('c2', '/a', 'nobody', 'hi', 't')"), 787);
    });
}

TEST_F(Schema, SingletonTablesHoldOneRowAndKindsAreChecked) {
    with([](Connection& c) {
        // The other three tables come with a seeded row 1. This one starts empty, so it gets its
        // row here and the loop can treat the four alike.
        c.execute("INSERT INTO peer_identity (id, device_id, device_name) VALUES (1, 'd', 'n')");
        for (const char* table : {"ai_settings", "discovery_settings", "mcp_settings", "peer_identity"}) {
            const std::string t = table;
            const std::string columns = t == "peer_identity" ? " (id, device_id, device_name) VALUES ($1, 'd', 'n')"
                                                             : " (id, updated_at) VALUES ($1, 't')";
            const std::string insert = "INSERT INTO " + t + columns;
            // Does the work of failure_code with the id as a bound parameter, which that function
            // does not take.
            auto code_for = [&](int id) {
                try {
                    c.execute(insert, id);
                    return 0;
                } catch (const db::Error& e) {
                    return e.code();
                }
            };
            // Id 2 is not in use, so just the check can refuse it. Id 1 passes the check and then
            // meets the row already there. The codes are 19 + 1 * 256 = 275 and 19 + 6 * 256 =
            // 1555.
            EXPECT_EQ(code_for(2), 275) << t;  // SQLITE_CONSTRAINT_CHECK
            EXPECT_EQ(code_for(1), 1555) << t; // SQLITE_CONSTRAINT_PRIMARYKEY
        }
        c.execute("INSERT INTO users (id, username, password_hash, created_at) VALUES ('u1', 'ann', 'h', 't')");
        EXPECT_EQ(failure_code(c, "INSERT INTO mcp_tokens (id, user_id, kind, name, token_hash, created_at) "
                                  "VALUES ('m1', 'u1', 'session', 'x', 'h1', 't')"),
                  275);
        // Differs from the refused row in its id, hash and kind, and is accepted, which puts the
        // refusal above down to the kind 'session'.
        EXPECT_EQ(failure_code(c, "INSERT INTO mcp_tokens (id, user_id, kind, name, token_hash, created_at) "
                                  "VALUES ('m2', 'u1', 'oauth', 'x', 'h2', 't')"),
                  0);
    });
}
