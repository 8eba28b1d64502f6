/*
 * Reads dates and date-times by fixed character positions, and splits clock time points into the
 * same seconds-and-nanoseconds form so that the two can be compared. Both parsers share one date
 * reader, which looks only at the first ten characters and leaves the length check to its caller.
 * A failed digit group comes back as -1, and the callers test for that before they look at the
 * separators.
 */
#include "util/rfc3339.hpp"

namespace corvila::util {

namespace {

// `count` decimal digits at `pos`, or -1.
int digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<std::chrono::year_month_day> date_at_start(std::string_view text) {
    const int y = digits(text, 0, 4), m = digits(text, 5, 2), d = digits(text, 8, 2);
    // The order matters: a non-negative d proves that ten characters exist, so indexes 4 and 7 can
    // be read.
    if (y < 0 || m < 0 || d < 0 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                           std::chrono::day(static_cast<unsigned>(d))};
    // Turns away dates such as 2026-02-30, whose digits are well formed.
    if (!date.ok()) return std::nullopt;
    return date;
}

} // namespace

std::optional<std::chrono::year_month_day> parse_date(std::string_view text) {
    if (text.size() != 10) return std::nullopt;
    return date_at_start(text);
}

Instant to_instant(std::chrono::system_clock::time_point t) {
    const auto since = t.time_since_epoch();
    // Rounding down keeps the nanoseconds non-negative before the epoch: -0.5 s becomes second -1
    // plus 500000000 ns.
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    return {secs.count(), std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count()};
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    // The shortest form, with no fraction and a "Z", has 20 characters, so every index up to 19
    // exists below.
    if (text.size() < 20) return std::nullopt;
    const auto date = date_at_start(text);
    if (!date || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
    const int hh = digits(text, 11, 2), mm = digits(text, 14, 2);
    int ss = digits(text, 17, 2);
    if (hh < 0 || mm < 0 || ss < 0 || text[13] != ':' || text[16] != ':') return std::nullopt;
    if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;

    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (text[pos] == '.') {
        const std::size_t first = ++pos;
        // The weight of the first fraction digit: ".25" adds 200000000 and 50000000. After nine
        // digits it reaches 0.
        std::int64_t scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == first) return std::nullopt;
    }
    if (pos >= text.size()) return std::nullopt;

    minutes offset{0};
    const char zone = text[pos];
    if (zone == 'Z' || zone == 'z') {
        if (pos + 1 != text.size()) return std::nullopt;
    } else if (zone == '+' || zone == '-') {
        const int oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
        // A valid om proves the text reaches past pos + 3, so the colon test comes after it.
        if (oh < 0 || om < 0 || text[pos + 3] != ':' || pos + 6 != text.size()) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offset = hours(oh) + minutes(om);
        if (zone == '-') offset = -offset;
    } else {
        return std::nullopt;
    }

    if (ss == 60) { // a leap second: after :59, before the next minute
        ss = 59;
        // Overwrites any fraction read, so 23:59:60.2 and 23:59:60.9 are equal.
        nanos = 999'999'999;
    }
    const sys_seconds local = sys_days(*date) + hours(hh) + minutes(mm) + seconds(ss);
    // Local time is ahead of UTC for a positive offset, hence the subtraction: 01:00+02:00 is
    // 23:00 UTC on the day before.
    return Instant{(local - offset).time_since_epoch().count(), nanos};
}

} // namespace corvila::util
