/*
 * Pins how AppError::from_db maps database errors: a missing row becomes NotFound with a fixed
 * message, a constraint failure becomes Internal and keeps its code and text, and a pool timeout
 * keeps its text as well.
 */
#include "db/error.hpp"
#include "error/app_error.hpp"

#include <gtest/gtest.h>

using namespace corvila;

TEST(DbError, BecomesNotFoundForNoRowElseInternalWithItsText) {
    auto no_row = AppError::from_db(db::Error::no_row());
    EXPECT_EQ(no_row.kind(), AppError::Kind::NotFound);
    EXPECT_EQ(no_row.message(), "resource not found");
    auto unique = AppError::from_db(db::Error::database(2067, "UNIQUE constraint failed: users.username"));
    EXPECT_EQ(unique.kind(), AppError::Kind::Internal);
    EXPECT_EQ(unique.message(), "error returned from database: (code: 2067) UNIQUE constraint failed: users.username");
    EXPECT_EQ(AppError::from_db(db::Error::pool_timed_out()).message(),
              "pool timed out while waiting for an open connection");
}
