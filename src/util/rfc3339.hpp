#pragma once
// Reading RFC 3339 times and plain calendar dates.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvila::util {

// A moment as seconds since the epoch and nanoseconds into that second (0..999999999),
// wide enough for any year 0000-9999.
struct Instant {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;

    friend auto operator<=>(const Instant&, const Instant&) = default;
};

Instant to_instant(std::chrono::system_clock::time_point t);

// The instant of an RFC 3339 date-time: YYYY-MM-DD, "T" or "t", hh:mm:ss with an
// optional fraction, then "Z", "z" or ±hh:mm. Real calendar days only; offsets up to
// 23:59; a second of 60 (a leap second) is the last nanosecond of :59, after every
// instant of :59 and before the next minute. Fraction digits past nanoseconds count for
// nothing. nullopt for anything else.
std::optional<Instant> parse_rfc3339(std::string_view text);

// A calendar date written exactly as YYYY-MM-DD, or nullopt.
std::optional<std::chrono::year_month_day> parse_date(std::string_view text);

} // namespace corvila::util
