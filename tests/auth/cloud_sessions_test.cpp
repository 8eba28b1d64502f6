/*
 * Checks how cloud tokens are kept in two places: in the memory of AppState and, for some
 * sign-ins, as encrypted rows in cloud_sessions. Tests store a token through the state and then
 * compare the in-memory map with what a new load from the table returns, which stands for a
 * restart. Rows are also written by hand to reach cases the normal path doesn't produce. The rows
 * reference users, so SetUp adds two of them first.
 */
#include "auth/cloud_sessions.hpp"

#include "auth/auth_db.hpp"
#include "auth/signing_secret.hpp"
#include "auth/token_box.hpp"
#include "log/capture.hpp"
#include "log/log.hpp"
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace corvila;
using Tokens = std::map<std::string, std::string>;

namespace {

class CloudSessions : public test::AuthDb {
protected:
    void SetUp() override {
        AuthDb::SetUp();
        add_user("u1", "alice");
        add_user("u2", "bob");
    }

    // `days` decides whether a row is written at all: 7 and 30 do so here, while none, 0, 1 and 14
    // don't. `on` replaces the fixture's state for a single call.
    void store(const std::string& user, const std::string& token, std::optional<std::int64_t> days,
               AppState* on = nullptr) {
        io.run(auth::store_cloud_session(on ? *on : *state, user, token, days));
    }
    // What the next start-up takes back from the table.
    Tokens restart(bool ephemeral = false) {
        // Reads the table only and leaves the state untouched, so a token still in memory can't
        // hide a missing row.
        return io.run(auth::load_cloud_sessions(*pool, auth::SigningSecret{SECRET, ephemeral}));
    }
    Tokens in_memory() {
        return state->cloud_tokens.with([](auto& t) { return t; });
    }
    // Writes the token exactly as given, without encryption.
    void insert_row(const std::string& user, const std::string& token, const std::string& expires_at) {
        with([&](db::Connection& c) {
            c.execute("INSERT INTO cloud_sessions (user_id, token, expires_at) VALUES ($1, $2, $3)", user, token,
                      expires_at);
        });
    }
    std::vector<db::Row> rows() {
        return with([](db::Connection& c) { return c.query("SELECT * FROM cloud_sessions ORDER BY user_id"); });
    }
};

TEST_F(CloudSessions, KeptSessionsComeBackAfterARestartEncryptedAtRest) {
    for (std::int64_t days : {7, 30}) {
        SCOPED_TRACE(days);
        const auto before = std::chrono::system_clock::now();
        store("u1", "ct-alice-1", days);
        EXPECT_EQ(in_memory(), (Tokens{{"u1", "ct-alice-1"}}));

        auto kept = rows();
        ASSERT_EQ(kept.size(), 1u);
        const auto token = kept[0].get<std::string>("token");
        EXPECT_TRUE(token.starts_with("v1:")) << token;
        EXPECT_EQ(token.find("ct-alice"), std::string::npos);
        const auto expires_at = kept[0].get<std::string>("expires_at");
        // The lower bound is cut to whole seconds in case the stored time has no fraction: a start
        // at 10:00:00.7 counts as 10:00:00. Comparing as text works because the format puts the
        // largest unit first.
        EXPECT_GE(expires_at,
                  util::format_rfc3339(std::chrono::floor<std::chrono::seconds>(before) + std::chrono::days(days)));
        EXPECT_LE(expires_at, util::format_rfc3339(std::chrono::system_clock::now() + std::chrono::days(days)));

        EXPECT_EQ(restart(), (Tokens{{"u1", "ct-alice-1"}}));
        // Loading a second time shows that the first load didn't use up the row.
        EXPECT_EQ(restart(), (Tokens{{"u1", "ct-alice-1"}}));
    }
}

TEST_F(CloudSessions, ASecondKeptSignInReplacesTheRow) {
    store("u1", "ct-alice-1", 7);
    store("u1", "ct-alice-2", 30);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(restart(), (Tokens{{"u1", "ct-alice-2"}}));
}

TEST_F(CloudSessions, SessionsNotKeptLiveInMemoryOnlyAndLeaveAnOlderRow) {
    for (std::optional<std::int64_t> days : {std::optional<std::int64_t>{}, {1}, {14}, {0}}) {
        store("u2", "ct-bob", days);
        EXPECT_TRUE(rows().empty());
    }
    store("u1", "ct-alice-kept", 30);
    // The newer token replaces the older one in memory, but the kept row isn't touched, so a
    // restart brings the older one back.
    store("u1", "ct-alice-now", 1);
    EXPECT_EQ(in_memory(), (Tokens{{"u1", "ct-alice-now"}, {"u2", "ct-bob"}}));
    EXPECT_EQ(restart(), (Tokens{{"u1", "ct-alice-kept"}}));
}

TEST_F(CloudSessions, StartUpReadsPlainRowsSkipsForeignOnesAndPurgesExpired) {
    insert_row("u1", "plain-alice", "2999-01-01T00:00:00+00:00");
    // Takes the first 63 characters of SECRET and ends with 0 instead of f, so the row is sealed
    // with a different secret. It must be left out without stopping the load of u1.
    insert_row("u2", auth::TokenBox(std::string(SECRET, 63) + "0").seal("other-secret"), "2999-01-01T00:00:00+00:00");
    EXPECT_EQ(restart(), (Tokens{{"u1", "plain-alice"}}));

    with([](db::Connection& c) { c.execute("UPDATE cloud_sessions SET expires_at = '2000-01-01T00:00:00+00:00'"); });
    EXPECT_EQ(restart(), Tokens{});
    // Expired rows are deleted, not just skipped, and that includes the one that couldn't be
    // decrypted.
    EXPECT_TRUE(rows().empty());
}

TEST_F(CloudSessions, AnEphemeralSecretKeepsNothingAndTakesNothingBack) {
    // Uses the same pool as the fixture's state, so the empty table below shows that the flag
    // alone prevents the write.
    auto ephemeral = std::make_shared<AppState>(
        AppState::Init{.jwt_secret = SECRET, .pool = pool, .signing_secret_ephemeral = true});
    store("u1", "ct-alice-1", 30, ephemeral.get());
    EXPECT_EQ(ephemeral->cloud_tokens.with([](auto& t) { return t; }), (Tokens{{"u1", "ct-alice-1"}}));
    EXPECT_TRUE(rows().empty());

    insert_row("u1", "plain-alice", "2999-01-01T00:00:00+00:00");
    EXPECT_EQ(restart(true), Tokens{});
}

TEST_F(CloudSessions, AFailedWriteIsLoggedAndTheTokenStaysInMemory) {
    // Capturing must begin before the write that fails. The records are copied out before the null
    // logger takes its place.
    auto logs = log::capture_logs("warn");
    store("nobody", "ct-ghost", 7); // no such user: the foreign key refuses the row
    EXPECT_EQ(in_memory(), (Tokens{{"nobody", "ct-ghost"}}));
    auto records = logs->records();
    log::install_null_logger();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "qx_corvila_lib::cloud");
    EXPECT_TRUE(records[0].message.starts_with("couldn't save cloud session: ")) << records[0].message;
}

TEST_F(CloudSessions, SignOutRemovesTokenAndRow) {
    store("u1", "ct-alice-1", 30);
    io.run(auth::forget_cloud_session(*state, "u1"));
    EXPECT_EQ(in_memory(), Tokens{});
    // An empty map in memory would not prove that the row is gone, so the table is loaded again.
    EXPECT_EQ(restart(), Tokens{});
}

} // namespace
