/*
 * Splits a time point into its UTC date, time of day and nanoseconds, then prints them with the
 * shortest fraction that loses nothing.
 */
#include "util/time.hpp"

#include <fmt/format.h>

namespace corvila::util {

std::string format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> t) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps the time of day non-negative before 1970.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{floor<seconds>(t - day)};
    auto nanos = (t - floor<seconds>(t)).count();

    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                    hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    if (nanos != 0) {
        int digits = 9;
        // Drops groups of three zeros: 500000000 ends as 500 with 3 digits, 1000 as 1 with 6,
        // printed ".000001". A zero value would loop forever, hence the test above.
        for (; nanos % 1000 == 0; nanos /= 1000)
            digits -= 3;
        fmt::format_to(std::back_inserter(out), ".{:0{}}", nanos, digits);
    }
    out += "+00:00";
    return out;
}

std::string now_rfc3339() {
    return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

} // namespace corvila::util
