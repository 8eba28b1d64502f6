#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvila::fs {

// A file time as the system gives it: seconds since 1970-01-01T00:00:00 UTC (negative
// before) and nanoseconds.
struct FileTime {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;

    friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

// RFC 3339 in UTC with "+00:00": "2023-11-14T22:13:20+00:00", a fraction of 3, 6 or 9
// digits only when needed, years outside 0000-9999 signed with at least four digits
// ("+10000", "-0001"). None for no time or nanoseconds out of range.
std::optional<std::string> format_system_time(std::optional<FileTime> time);

// The same text written into `out`, which holds at least SYSTEM_TIME_MAX bytes, without
// allocating (listings write two per entry); its length, or 0 for nanoseconds out of
// range.
inline constexpr std::size_t SYSTEM_TIME_MAX = 48;
std::size_t write_system_time(char* out, FileTime time);

// write_system_time for many times in a row, keeping the text of the last second: the
// times of one folder fall on few days and often share their second, and the date and
// clock are the costly part.
class SystemTimeWriter {
public:
    std::size_t write(char* out, FileTime time);

private:
    bool written_ = false;              // prefix_ holds a second
    std::int64_t day_ = 0, second_ = 0; // of prefix_
    char prefix_[SYSTEM_TIME_MAX] = {}; // "2023-11-14T22:13:20"
    std::size_t date_length_ = 0, prefix_length_ = 0;
};

} // namespace corvila::fs
