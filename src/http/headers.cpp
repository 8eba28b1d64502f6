/*
 * Compares header names without regard to ASCII case and finds fields by scanning in order.
 */
#include "http/headers.hpp"

#include <algorithm>

namespace corvila::http {

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

bool iequals(std::string_view a, std::string_view b) {
    // The size check keeps std::equal from reading past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The view points into `headers`, so it must not outlive them.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return std::string_view(v);
    return std::nullopt;
}

} // namespace corvila::http
