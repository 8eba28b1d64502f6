/*
 * Formats file times as UTC text with integer arithmetic, into a caller's buffer. SystemTimeWriter
 * keeps the date and clock of the last second it wrote and rebuilds only what changed, while the
 * fraction and offset are added anew on each call. A writer thus carries state between calls, so
 * threads must not use one at the same time without a lock.
 */
#include "fs/file_time.hpp"

#include <cstring>

namespace corvila::fs {

namespace {

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date, for any 64-bit day count that a
// file time can give (the standard library's dates stop at year 32767).
Civil civil_from_days(std::int64_t z) {
    // Moves day 0 to 0000-03-01, so that a leap day ends its year. For 1970-01-01, z = 0 becomes
    // 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, so day 1, month 1 and, with the extra
    // year for January and February, 1970.
    z += 719468;
    // Rounds down for negative days too: a shifted z of -1 gives era -1 and doe 146096, so doe is
    // never negative.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
    return {year, month, day};
}

// `value` in exactly `count` digits.
char* digits(char* out, std::uint64_t value, int count) {
    // Filled from the right; digits beyond `count` would be lost, so callers must pass a value
    // that fits.
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + count;
}

// `value` in at least `count` digits.
char* at_least(char* out, std::uint64_t value, int count) {
    int n = 1;
    for (std::uint64_t v = value; v >= 10; v /= 10)
        ++n;
    return digits(out, value, n > count ? n : count);
}

// "2023-11-14T" for the day `days` since 1970-01-01; its length.
std::size_t write_date(char* out, std::int64_t days) {
    const Civil date = civil_from_days(days);
    char* p = out;
    if (date.year >= 0 && date.year <= 9999) {
        p = digits(p, static_cast<std::uint64_t>(date.year), 4);
    } else {
        *p++ = date.year < 0 ? '-' : '+';
        // Negated as unsigned, where wrapping is defined; year -1 gives 1 and is written "-0001".
        const std::uint64_t magnitude =
            date.year < 0 ? 0 - static_cast<std::uint64_t>(date.year) : static_cast<std::uint64_t>(date.year);
        p = at_least(p, magnitude, 4);
    }
    *p++ = '-';
    p = digits(p, date.month, 2);
    *p++ = '-';
    p = digits(p, date.day, 2);
    *p++ = 'T';
    return static_cast<std::size_t>(p - out);
}

} // namespace

std::size_t SystemTimeWriter::write(char* out, FileTime time) {
    if (time.nsec < 0 || time.nsec > 999'999'999) return 0;
    if (!written_ || time.sec != second_) {
        // Floor division, so times before 1970 fall on the day before.
        std::int64_t days = time.sec / 86400, rest = time.sec % 86400;
        // Second -1 gives days 0 and rest -1, which become -1 and 86399: 1969-12-31T23:59:59.
        if (rest < 0) {
            rest += 86400;
            --days;
        }
        // On the same day the date text stays, and only the clock after it is overwritten.
        if (!written_ || days != day_) date_length_ = write_date(prefix_, days);
        char* p = prefix_ + date_length_;
        p = digits(p, static_cast<std::uint64_t>(rest / 3600), 2);
        *p++ = ':';
        p = digits(p, static_cast<std::uint64_t>(rest / 60 % 60), 2);
        *p++ = ':';
        p = digits(p, static_cast<std::uint64_t>(rest % 60), 2);
        prefix_length_ = static_cast<std::size_t>(p - prefix_);
        day_ = days;
        second_ = time.sec;
        written_ = true;
    }
    std::memcpy(out, prefix_, prefix_length_);
    char* p = out + prefix_length_;
    // As few fraction digits as the value needs: none, milli-, micro- or nanoseconds.
    const auto ns = static_cast<std::uint64_t>(time.nsec);
    if (ns != 0) {
        *p++ = '.';
        // 5000000 ns becomes ".005" and 120000 ns ".000120"; the fixed width keeps the leading
        // zeros.
        if (ns % 1'000'000 == 0)
            p = digits(p, ns / 1'000'000, 3);
        else if (ns % 1000 == 0)
            p = digits(p, ns / 1000, 6);
        else
            p = digits(p, ns, 9);
    }
    std::memcpy(p, "+00:00", 6);
    return static_cast<std::size_t>(p + 6 - out);
}

std::size_t write_system_time(char* out, FileTime time) { return SystemTimeWriter().write(out, time); }

std::optional<std::string> format_system_time(std::optional<FileTime> time) {
    if (!time) return std::nullopt;
    // Holds the text of any 64-bit second: a sign and 12 year digits, 15 for the rest of date and
    // clock, 10 for the fraction and 6 for the offset make 44. No terminating NUL is written, so
    // the length is passed on.
    char text[SYSTEM_TIME_MAX];
    const std::size_t n = write_system_time(text, *time);
    if (n == 0) return std::nullopt;
    return std::string(text, n);
}

} // namespace corvila::fs
