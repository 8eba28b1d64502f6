#include "fs/file_time.hpp"

#include <fmt/format.h>

namespace corvila::fs {

namespace {

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date, for any 64-bit day count that a
// file time can give (the standard library's dates stop at year 32767).
Civil civil_from_days(std::int64_t z) {
    z += 719468;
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

} // namespace

std::optional<std::string> format_system_time(std::optional<FileTime> time) {
    if (!time || time->nsec < 0 || time->nsec > 999'999'999) return std::nullopt;
    const std::int64_t sec = time->sec;
    // Floor division, so times before 1970 fall on the day before.
    std::int64_t days = sec / 86400;
    std::int64_t rest = sec % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const Civil date = civil_from_days(days);
    std::string out;
    if (date.year >= 0 && date.year <= 9999)
        fmt::format_to(std::back_inserter(out), "{:04}", date.year);
    else
        fmt::format_to(std::back_inserter(out), "{}{:04}", date.year < 0 ? '-' : '+',
                       date.year < 0 ? -static_cast<std::uint64_t>(date.year) : static_cast<std::uint64_t>(date.year));
    fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", date.month, date.day, rest / 3600,
                   rest / 60 % 60, rest % 60);
    const std::int64_t ns = time->nsec;
    if (ns % 1'000'000 == 0 && ns != 0)
        fmt::format_to(std::back_inserter(out), ".{:03}", ns / 1'000'000);
    else if (ns % 1000 == 0 && ns != 0)
        fmt::format_to(std::back_inserter(out), ".{:06}", ns / 1000);
    else if (ns != 0)
        fmt::format_to(std::back_inserter(out), ".{:09}", ns);
    out += "+00:00";
    return out;
}

} // namespace corvila::fs
