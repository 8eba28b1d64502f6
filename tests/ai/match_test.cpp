// Person matching on a migrated data.db.
#include "ai/face_rows.hpp"
#include "ai/faces/match.hpp"
#include "db/db_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvila;
using namespace corvila::test;
using ai::faces::Embedding;

namespace {

// The query points along the first axis. Against a stored vector of unit length the similarity is
// then simply that vector's first component, so the expected scores can be read off the case
// table.
Embedding axis0() {
    Embedding e{};
    e[0] = 1.0f;
    return e;
}

class PersonMatch : public MigratedDb {
protected:
    // Runs the asynchronous lookup to its end on the fixture's io and returns the person's id, or
    // nothing when no face qualifies.
    std::optional<std::string> match(const Embedding& query, std::optional<std::string> exclude = std::nullopt) {
        return io.run(ai::faces::best_person_match(*pool, query, std::move(exclude)));
    }
};

} // namespace

TEST_F(PersonMatch, FollowsTheThresholdTheRowOrderAndTheBlobLength) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<FaceRow> faces; // in insertion order
        std::optional<std::string> expected;
    };
    // The threshold is 0.6 and inclusive. The tied faces both score 0.8, and the first row wins
    // although its person id sorts later. A BLOB must be exactly 512 bytes, 128 floats of four
    // bytes: the 511-byte row would score 1.0 and beat Q if it were let in. Comparisons with NaN
    // are false, so a NaN in the first row is never replaced and then fails the threshold, while a
    // later NaN cannot displace 0.9.
    const std::vector<Case> cases = {
        {"no labelled face", {{.id = "f1", .embedding = {1.0f}}}, std::nullopt},
        {"exactly the threshold", {{.id = "f1", .embedding = {0.6f, 0.8f}, .person_id = "P"}}, "P"},
        {"just below it", {{.id = "f1", .embedding = {0.59f, 0.8074652f}, .person_id = "P"}}, std::nullopt},
        {"the better of two",
         {{.id = "f1", .embedding = {0.7f, 0.71414f}, .person_id = "A"},
          {.id = "f2", .embedding = {0.9f, 0.43589f}, .person_id = "B"},
          {.id = "f3", .embedding = {0.8f, 0.6f}, .person_id = "C"}},
         "B"},
        {"a tie goes to the first row, whatever the ids",
         {{.id = "f1", .embedding = {0.8f, 0.6f}, .person_id = "Z"},
          {.id = "f2", .embedding = {0.8f, -0.6f}, .person_id = "A"}},
         "Z"},
        {"a 511-byte BLOB is no candidate",
         {{.id = "f1", .embedding = {1.0f}, .embedding_bytes = 511, .person_id = "P"},
          {.id = "f2", .embedding = {0.7f, 0.71414f}, .person_id = "Q"}},
         "Q"},
        {"a 513-byte BLOB neither",
         {{.id = "f1", .embedding = {1.0f}, .embedding_bytes = 513, .person_id = "P"}},
         std::nullopt},
        {"a NaN first row stays best",
         {{.id = "f1", .embedding = {nan}, .person_id = "N"}, {.id = "f2", .embedding = {0.9f}, .person_id = "P"}},
         std::nullopt},
        {"a NaN later row changes nothing",
         {{.id = "f1", .embedding = {0.9f}, .person_id = "P"}, {.id = "f2", .embedding = {nan}, .person_id = "N"}},
         "P"},
    };
    for (const auto& c : cases) {
        with([&](db::Connection& conn) {
            // The cases share one database, so the rows of the previous case must go first or they
            // would compete in this one.
            conn.execute("DELETE FROM faces");
            for (const auto& face : c.faces)
                add_face(conn, face);
        });
        EXPECT_EQ(match(axis0()), c.expected) << c.what;
    }
}

// Exclusion is by face id, not by person. Without "self" the one candidate left is at right angles
// to the query and scores 0, below the threshold. Excluding "other" leaves the perfect match in
// place.
TEST_F(PersonMatch, AFaceExcludedCannotMatchItself) {
    with([](db::Connection& c) {
        add_face(c, {.id = "self", .embedding = {1.0f}, .person_id = "P"});
        add_face(c, {.id = "other", .embedding = {0.0f, 1.0f}, .person_id = "Q"});
    });
    EXPECT_EQ(match(axis0()), "P");
    EXPECT_EQ(match(axis0(), "self"), std::nullopt);
    EXPECT_EQ(match(axis0(), "other"), "P");
}

// The stored face would match with a score of 1, so an empty answer can come only from the failing
// query. Renaming the table makes the lookup fail while the connection itself still works, and the
// error must not reach the caller.
TEST_F(PersonMatch, ADatabaseFailureIsNoMatch) {
    with([](db::Connection& c) {
        add_face(c, {.id = "f1", .embedding = {1.0f}, .person_id = "P"});
        c.execute("ALTER TABLE faces RENAME TO faces_gone");
    });
    EXPECT_EQ(match(axis0()), std::nullopt);
}
