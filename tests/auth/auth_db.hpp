/*
 * Gives the auth tests a fixture with a migrated database and an AppState that share one pool.
 */
#pragma once
#include "db/db_test_support.hpp"
#include "state/app_state.hpp"

#include <memory>
#include <optional>
#include <string>

namespace corvila::test {

// A migrated data.db and a shared state around it, signing with a known secret.
class AuthDb : public MigratedDb {
protected:
    // A fixed value lets tests build the same secret again, or one that differs in a single
    // character.
    static constexpr const char* SECRET = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

    void SetUp() override {
        MigratedDb::SetUp();
        // The pool comes from MigratedDb::SetUp, so that call has to run first.
        state = std::make_shared<AppState>(AppState::Init{.jwt_secret = SECRET, .pool = pool});
    }

    void add_user(const std::string& id, const std::string& username, std::optional<std::string> email = {}) {
        with([&](db::Connection& c) {
            c.execute("INSERT INTO users (id, username, password_hash, email, created_at) VALUES ($1, $2, 'x', $3, "
                      "'2026-01-01T00:00:00+00:00')",
                      id, username, email);
        });
    }

    std::shared_ptr<AppState> state;
};

} // namespace corvila::test
