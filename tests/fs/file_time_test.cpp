/*
 * Pins the text form of file times: seconds since 1970 plus nanoseconds become a UTC date string,
 * and one table of cases is run both through the one-off function and through a writer reused
 * between calls.
 */
#include "fs/file_time.hpp"

#include <gtest/gtest.h>

using namespace corvila::fs;

TEST(FormatSystemTime, Vectors) {
    struct Case {
        std::int64_t sec, nsec;
        std::optional<std::string> text;
    };
    // The fraction takes 3, 6 or 9 digits, the fewest that lose nothing. Nanoseconds count forward
    // even before 1970, so {-1, 500'000'000} is half a second before the epoch, and a value
    // outside 0 to 999'999'999 gives no text.
    const Case cases[] = {
        {1700000000, 0, "2023-11-14T22:13:20+00:00"},
        {1700000000, 5'000'000, "2023-11-14T22:13:20.005+00:00"},
        {1700000000, 1, "2023-11-14T22:13:20.000000001+00:00"},
        {1700000000, 250'001'000, "2023-11-14T22:13:20.250001+00:00"},
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {-1, 0, "1969-12-31T23:59:59+00:00"},
        {-1, 500'000'000, "1969-12-31T23:59:59.500+00:00"},
        {-62167219200, 0, "0000-01-01T00:00:00+00:00"},
        {-62167219201, 0, "-0001-12-31T23:59:59+00:00"},
        {253402300800, 0, "+10000-01-01T00:00:00+00:00"},
        {951782400, 0, "2000-02-29T00:00:00+00:00"},
        {0, 1'000'000'000, std::nullopt},
        {0, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sec);
        EXPECT_EQ(format_system_time(FileTime{c.sec, c.nsec}), c.text);
    }
    EXPECT_EQ(format_system_time(std::nullopt), std::nullopt);

    // One writer reused over all of them, twice: each day's date is its own, whatever
    // day came before (an invalid time included).
    SystemTimeWriter reused;
    for (int pass = 0; pass < 2; ++pass)
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sec);
            char text[SYSTEM_TIME_MAX];
            // The result is the length, or 0 for an invalid time; the text is taken by that length
            // and not by a terminator.
            const std::size_t n = reused.write(text, FileTime{c.sec, c.nsec});
            EXPECT_EQ(n ? std::optional<std::string>(std::string(text, n)) : std::nullopt, c.text);
        }
}
