/*
 * Runs migrations on real database files and checks what they leave: user rows, the records in
 * schema_migrations and the connection's sync setting. Two tests stop the embedded migrations at
 * version 11, plant rows and run the rest, so the later steps meet existing data. Others tamper
 * with the records and expect a refusal that writes nothing, or run small scripts of their own,
 * some of them broken. The fixture opens the pool without migrating, so each test decides how far
 * to go.
 */
#include "db_test_support.hpp"
#include "schema_dump.hpp"

using namespace corvila;
using db::Connection;
using db::MigrateError;

namespace {

constexpr const char* marker_password = "!mi-hhbvshnv-ttnew-carexhl";

class Migrate : public test::DbTest {
protected:
    void SetUp() override { open(); }

    // The error of the next run of the embedded migrations.
    MigrateError refusal() {
        try {
            migrate();
        } catch (const MigrateError& e) {
            return e;
        }
        // Thrown when the run succeeds, so a missing refusal ends the test instead of handing back
        // an error that never happened.
        throw std::runtime_error("the migrations ran");
    }

    void add_user(const char* id, const char* username) {
        with([&](Connection& c) {
            c.execute("INSERT INTO users (id, username, password_hash, created_at) VALUES ($1, $2, 'argon-hash', 't')",
                      id, username);
        });
    }

    // One line per user with "-" for NULL, sorted by id, so a whole table can be compared with a
    // single string.
    std::string users() {
        return with([](Connection& c) {
            std::string out;
            for (const auto& r : c.query("SELECT id, username, password_hash, email, email_verified, google_sub "
                                         "FROM users ORDER BY id"))
                out += r.get<std::string>("id") + " " + r.get<std::string>("username") + " " +
                       r.get<std::string>("password_hash") + " " +
                       r.get<std::optional<std::string>>("email").value_or("-") + " " +
                       std::to_string(r.get<int>("email_verified")) + " " +
                       r.get<std::optional<std::string>>("google_sub").value_or("-") + "\n";
            return out;
        });
    }

    // The whole table as text: equal dumps before and after mean that no record was added, removed
    // or changed.
    std::string bookkeeping() {
        return with([](Connection& c) { return test::dump_rows(c, "schema_migrations"); });
    }
};

} // namespace

TEST_F(Migrate, FromVersion11TheAdminAccountBecomesTheGuestAndKeepsItsIdAndData) {
    // Takes the first eleven entries of the list, which leaves the remaining four for the second
    // run.
    migrate(db::embedded_migrations().first(11));
    const auto first_eleven = bookkeeping();
    add_user("id-admin", "admin");
    add_user("id-ann", "ann");
    with([](Connection& c) { c.execute("INSERT INTO bookmarks VALUES ('/home/a', 't')"); });
    // Tied to the account by its id, so this row still finds its owner only if the rename leaves
    // the id alone.
    with([](Connection& c) { c.execute("INSERT INTO workspace_state VALUES ('id-admin', '{}', 't')"); });

    migrate();

    // The renamed account has lost its old password hash to the marker, while ann's row keeps
    // hers.
    EXPECT_EQ(users(), std::string("id-admin guest ") + marker_password + " - 1 -\n" + "id-ann ann argon-hash - 1 -\n");
    EXPECT_EQ(
        with([](Connection& c) { return c.query_one("SELECT user_id FROM workspace_state").get<std::string>(0); }),
        "id-admin");
    auto all = bookkeeping();
    // The earlier dump must be the exact start of the new one, so records are only appended.
    EXPECT_EQ(all.substr(0, first_eleven.size()), first_eleven); // 1 to 11 untouched
    EXPECT_EQ(with([](Connection& c) { return c.query("SELECT version FROM schema_migrations").size(); }), 15u);
}

TEST_F(Migrate, WithBothAdminAndGuestNeitherChanges) {
    migrate(db::embedded_migrations().first(11));
    add_user("id-admin", "admin");
    add_user("id-guest", "guest");
    migrate();
    // The name guest is already taken, so the admin account keeps both its name and its password
    // hash.
    EXPECT_EQ(users(), "id-admin admin argon-hash - 1 -\nid-guest guest argon-hash - 1 -\n");
}

TEST_F(Migrate, RecordsThatDoNotMatchTheProgramAreRefused) {
    struct Case {
        const char* name;
        const char* tamper;
        MigrateError::Kind kind;
        std::int64_t version;
    } cases[] = {
        {"modified", "UPDATE schema_migrations SET checksum = zeroblob(48) WHERE version = 5",
         MigrateError::Kind::Modified, 5},
        {"missing",
         "INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
         "VALUES (99, 'from the future', TRUE, zeroblob(48), 1)",
         MigrateError::Kind::Missing, 99},
        {"partial", "UPDATE schema_migrations SET success = FALSE WHERE version IN (7, 3)",
         MigrateError::Kind::PartiallyApplied, 3},
    };
    for (const auto& [name, tamper, kind, version] : cases) {
        // Starts each case from a complete set of records, so the tampering is the only thing that
        // can be refused.
        migrate();
        with([&](Connection& c) { c.execute(tamper); });
        // Taken after the tampering, so the comparison below shows that the refused run changed no
        // record.
        const auto before = bookkeeping();
        MigrateError e = refusal();
        EXPECT_EQ(e.kind(), kind) << name;
        // In the partial case versions 3 and 7 are both marked as failed, and the error names the
        // lower one.
        EXPECT_EQ(e.version(), version) << name;
        EXPECT_NE(std::string(e.what()).find("migration " + std::to_string(version)), std::string::npos) << e.what();
        EXPECT_EQ(bookkeeping(), before) << name;
        // The fixture lets go of the pool before its file is removed; open() then creates an empty
        // database for the next case.
        pool.reset();
        std::filesystem::remove(path);
        open();
    }
}

TEST_F(Migrate, AFailingMigrationIsRolledBackAndStopsTheRunWithEarlierOnesKept) {
    // The broken script creates a table before it fails. As "two" is missing from the result, the
    // whole script was undone and not just its last statement, and "three" shows that nothing ran
    // after it.
    const db::Migration migrations[] = {
        {1, "first", "CREATE TABLE one (a TEXT);"},
        {2, "broken", "CREATE TABLE two (a TEXT); INSERT INTO nowhere VALUES (1);"},
        {3, "after", "CREATE TABLE three (a TEXT);"},
    };
    try {
        migrate(migrations);
        ADD_FAILURE() << "the broken migration ran";
    } catch (const MigrateError& e) {
        EXPECT_EQ(e.kind(), MigrateError::Kind::Failed);
        EXPECT_EQ(e.version(), 2);
        EXPECT_NE(std::string(e.what()).find("migration 2"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("no such table: nowhere"), std::string::npos) << e.what();
    }
    auto [tables, versions] = with([](Connection& c) {
        std::string t, v;
        for (const auto& r : c.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
            t += r.get<std::string>(0) + " ";
        for (const auto& r : c.query("SELECT version, success, execution_time FROM schema_migrations ORDER BY version"))
            v += std::to_string(r.get<std::int64_t>("version")) + (r.get<bool>("success") ? " ok" : " failed") +
                 (r.get<std::int64_t>("execution_time") >= 0 ? " timed" : " untimed");
        return std::pair{t, v};
    });
    EXPECT_EQ(tables, "one schema_migrations ");
    // The failed migration leaves no record at all, not even one marked as failed.
    EXPECT_EQ(versions, "1 ok timed");
}

TEST_F(Migrate, SeveralMigrationsLeaveTheConnectionAsDurableAsBefore) {
    // Applied together, the migrations commit without syncing each, all but the last:
    // whether the run ends well or not, later commits sync again.
    const std::vector<db::Migration> cases[] = {
        {{1, "one", "CREATE TABLE one (a TEXT);"}, {2, "two", "CREATE TABLE two (a TEXT);"}},
        {{1, "one", "CREATE TABLE one (a TEXT);"},
         {2, "broken", "INSERT INTO nowhere VALUES (1);"},
         {3, "three", "CREATE TABLE three (a TEXT);"}},
        {{1, "one", "CREATE TABLE one (a TEXT);"}, {2, "broken", "INSERT INTO nowhere VALUES (1);"}},
    };
    for (const auto& migrations : cases) {
        pool.reset();
        std::filesystem::remove(path);
        Connection c(path);
        try {
            // Called directly on c rather than through the pool, so the setting is read from the
            // very connection that ran the migrations. An error is expected in two cases and
            // ignored, as only the state left behind counts.
            db::apply_migrations(c, migrations);
        } catch (const MigrateError&) {}
        EXPECT_EQ(c.query_one("PRAGMA synchronous").get<std::int64_t>(0), 2) << migrations.size(); // FULL
    }
    open();
}

TEST(MigrationChecksum, IsSha384OfTheText) {
    auto digest = db::migration_checksum("");
    static constexpr std::uint8_t empty[48] = {0x38, 0xb0, 0x60, 0xa7, 0x51, 0xac, 0x96, 0x38, 0x4c, 0xd9, 0x32, 0x7e,
                                               0xb1, 0xb1, 0xe3, 0x6a, 0x21, 0xfd, 0xb7, 0x11, 0x14, 0xbe, 0x07, 0x43,
                                               0x4c, 0x0c, 0xc7, 0xbf, 0x63, 0xf6, 0xe1, 0xda, 0x27, 0x4e, 0xde, 0xbf,
                                               0xe7, 0x6f, 0x65, 0xfb, 0xd5, 0x1a, 0xd2, 0xf1, 0x48, 0x98, 0xb9, 0x5b};
    // Compares as many bytes as the digest holds; for SHA-384 that is 48, the length of the table.
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), empty));
}
