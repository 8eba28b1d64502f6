/*
 * Checks the time and date parsers against tables of accepted and refused text. Most times go
 * through unix_nanos(), which folds seconds and nanoseconds into one number so that a single
 * comparison covers both. Years too far out for that number are compared as Instant values
 * instead.
 */
#include "util/rfc3339.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace corvila::util {
namespace {

using namespace std::chrono;

// Nanoseconds since the epoch, for the years int64 nanoseconds reach.
std::optional<std::int64_t> unix_nanos(std::string_view text) {
    auto t = parse_rfc3339(text);
    if (!t) return std::nullopt;
    // nsec is added also before 1970, so it counts forward from sec: half a second before the
    // epoch would be sec -1 and nsec 500000000.
    return t->sec * 1'000'000'000 + t->nsec;
}

constexpr std::int64_t MAY_1 = 1714521600LL * 1'000'000'000;

TEST(ParseRfc3339, ReadsTimesAndRefusesEverythingElse) {
    // The offset is subtracted to reach UTC: 02:00 at +02:00 is midnight, and 20:30 at -03:30 is
    // midnight of the next day. Fraction digits past the ninth are dropped, not rounded. The leap
    // second is expected one nanosecond before 2017 begins.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"2024-05-01T00:00:00Z", MAY_1},
        {"2024-05-01t00:00:00z", MAY_1},
        {"2024-05-01T02:00:00+02:00", MAY_1},
        {"2024-04-30T20:30:00-03:30", MAY_1},
        {"2024-04-30T23:59:00+23:59", MAY_1 - 86'400'000'000'000LL}, // 2024-04-30T00:00:00Z
        {"2024-05-01T00:00:00.5Z", MAY_1 + 500'000'000},
        {"2024-05-01T00:00:00.123456789123Z", MAY_1 + 123'456'789},
        {"2024-02-29T00:00:00Z", 1709164800LL * 1'000'000'000},
        {"1969-12-31T23:59:59Z", -1'000'000'000},
        // A leap second sorts after :59 and before the next minute.
        {"2016-12-31T23:59:60Z", 1483228800LL * 1'000'000'000 - 1},
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T00:60:00Z", std::nullopt},
        {"2024-05-01T00:00:61Z", std::nullopt},
        {"2024-05-01T00:00:00+24:00", std::nullopt},
        {"2024-05-01T00:00:00+00:60", std::nullopt},
        {"2024-05-01T00:00:00+2:00", std::nullopt},
        {"2024-05-01T00:00:00.Z", std::nullopt},
        {"2024-05-01T00:00:00", std::nullopt},
        {"2024-05-01 00:00:00Z", std::nullopt},
        {"2024-05-01T00:00:00Z ", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"2024-5-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(unix_nanos(text), expected) << text;
}

TEST(ParseRfc3339, ReachesEveryFourDigitYear) {
    EXPECT_EQ(parse_rfc3339("9999-12-31T23:59:59.999999999Z"), (Instant{253402300799, 999999999}));
    // Year 0 begins at -62167219200, and the offset of one minute moves the instant 60 seconds
    // earlier, to before that year in UTC. In nanoseconds both this and the value above would
    // overflow int64.
    EXPECT_EQ(parse_rfc3339("0000-01-01T00:00:00+00:01"), (Instant{-62167219260, 0}));
    EXPECT_LT(to_instant(system_clock::now()), *parse_rfc3339("2999-01-01T00:00:00Z"));
}

TEST(ParseDate, OnlyRealDaysWrittenInFull) {
    EXPECT_EQ(parse_date("2024-02-29"), year_month_day(2024y / 2 / 29));
    // Besides days that don't exist, this covers a month without its zero, a time after the date
    // and a date without hyphens, all of which must be refused and not partly read.
    for (const char* bad :
         {"2024-02-30", "2023-02-29", "2024-00-10", "2024-1-10", "2024-01-10T00:00:00Z", "", "20240110"})
        EXPECT_EQ(parse_date(bad), std::nullopt) << bad;
}

} // namespace
} // namespace corvila::util
