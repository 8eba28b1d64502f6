#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvila::http {

// Header fields in order, repeats allowed (a second "vary" is a second field).
using Headers = std::vector<std::pair<std::string, std::string>>;

// ASCII case-insensitive equality, as header names compare.
bool iequals(std::string_view a, std::string_view b);

// The first field named `name` (any case).
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

} // namespace corvila::http
