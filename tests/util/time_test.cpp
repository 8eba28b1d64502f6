/*
 * Checks the exact text that format_rfc3339 gives for fixed instants, and the shape of what
 * now_rfc3339 returns. The fixed instants form one parameterised table. The clock-based test can
 * only match a pattern, because its value changes between calls.
 */
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace corvila::util {
namespace {

using namespace std::chrono;

struct Case {
    sys_time<nanoseconds> time;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and shows a failing row by its expected text.
void PrintTo(const Case& c, std::ostream* os) { *os << c.expected; }

class FormatRfc3339 : public testing::TestWithParam<Case> {};

TEST_P(FormatRfc3339, UsesTheFewestFractionDigits) { EXPECT_EQ(format_rfc3339(GetParam().time), GetParam().expected); }

constexpr sys_time<nanoseconds> kSolstice = sys_days{2026y / 12 / 21} + 22h;

// The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 120ms keeps its zero
// as .120, and 100us needs six. The last row is before the epoch, so seconds must round down: -1ns
// is second -1 plus 999999999ns.
INSTANTIATE_TEST_SUITE_P(Table, FormatRfc3339,
                         testing::Values(Case{kSolstice, "2026-12-21T22:00:00+00:00"},
                                         Case{kSolstice + 500ms, "2026-12-21T22:00:00.500+00:00"},
                                         Case{kSolstice + 120ms, "2026-12-21T22:00:00.120+00:00"},
                                         Case{kSolstice + 1us, "2026-12-21T22:00:00.000001+00:00"},
                                         Case{kSolstice + 100us, "2026-12-21T22:00:00.000100+00:00"},
                                         Case{kSolstice + 1ns, "2026-12-21T22:00:00.000000001+00:00"},
                                         Case{kSolstice + 123456789ns, "2026-12-21T22:00:00.123456789+00:00"},
                                         Case{kSolstice + 1h + 2min + 3s, "2026-12-21T23:02:03+00:00"},
                                         Case{sys_time<nanoseconds>{}, "1970-01-01T00:00:00+00:00"},
                                         Case{sys_time<nanoseconds>{} - 1ns, "1969-12-31T23:59:59.999999999+00:00"}));

TEST(NowRfc3339, IsUtcWithOffset) {
    const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
    EXPECT_TRUE(std::regex_match(now_rfc3339(), shape)) << now_rfc3339();
}

} // namespace
} // namespace corvila::util
