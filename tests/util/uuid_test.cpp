/*
 * Checks that two UUIDs made in a row differ and have the lower-case version 4 form, with 8, 9, a
 * or b opening the fourth group.
 */
#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace corvila::util {
namespace {

TEST(NewUuidV4, IsLowerCaseVersion4AndFresh) {
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto a = new_uuid_v4();
    const auto b = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(a, v4)) << a;
    EXPECT_TRUE(std::regex_match(b, v4)) << b;
    EXPECT_NE(a, b);
}

} // namespace
} // namespace corvila::util
