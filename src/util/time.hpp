#pragma once
#include <chrono>
#include <string>
#include <type_traits>

namespace corvila::util {

// RFC 3339 in UTC with a "+00:00" offset and as few fraction digits as the value needs
// (none, 3, 6 or 9): "2026-12-21T22:00:00+00:00", "2026-12-21T22:00:00.500+00:00".
// A std::chrono::system_clock::time_point is this type already.
std::string format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> t);

// The current time, formatted as above.
std::string now_rfc3339();

static_assert(std::is_same_v<std::chrono::system_clock::time_point, std::chrono::sys_time<std::chrono::nanoseconds>>);

} // namespace corvila::util
