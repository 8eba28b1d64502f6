/*
 * Decides whether a content-type value names JSON by parsing it by hand from left to right. One
 * index passes over the type, the subtype and then the parameters, and the first malformed spot
 * ends the parse with false. Names are compared only once the whole value has parsed, so a JSON
 * type with broken parameters is refused too.
 */
#include "http/readers/content_type.hpp"

#include "http/headers.hpp"

#include <string_view>

namespace corvila::http {

namespace {

// HTTP's token characters.
bool is_token(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Parameters after the first ";": `name=token` or `name="quoted"`, separated by ";",
// blanks allowed before a name and after a quoted value.
bool valid_parameters(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        const std::size_t name_start = i;
        while (i < n && text[i] != '=') {
            if (!is_token(text[i])) return false;
            ++i;
        }
        // A name must not be empty and must be followed by "=", so "application/json; charset" is
        // refused.
        if (i == n || i == name_start) return false;
        const std::size_t value_start = ++i;
        if (i < n && text[i] == '"') {
            const std::size_t quoted_start = ++i;
            for (;; ++i) {
                if (i == n) return false;
                auto c = static_cast<unsigned char>(text[i]);
                if (c == '"' && i > quoted_start) break;
                if (c < 0x20 || c == 0x7F) return false;
            }
            for (++i; i < n && text[i] != ';'; ++i)
                if (text[i] != ' ') return false;
        } else {
            for (; i < n && text[i] != ';'; ++i)
                if (!is_token(text[i])) return false;
            if (i < n && i == value_start) return false;
        }
        if (i < n) ++i; // the ";"
    }
    return true;
}

} // namespace

bool is_json_content_type(std::string_view value) {
    for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up must be caught here, because the check inside quoted values stops
        // only control characters.
        if (b != '\t' && (b < 0x20 || b >= 0x7F)) return false;
    }
    std::size_t i = 0;
    while (i < value.size() && is_token(value[i]))
        ++i;
    if (i == 0 || i == value.size() || value[i] != '/') return false;
    const auto type = value.substr(0, i);
    const std::size_t subtype_start = ++i;
    std::size_t plus = std::string_view::npos;
    for (; i < value.size() && value[i] != ';'; ++i) {
        // The last "+" wins, and one at the very start does not count as a suffix separator:
        // "a+b+json" has the suffix "json", "+json" has none.
        if (value[i] == '+' && i > subtype_start) plus = i;
        if (!is_token(value[i])) return false;
    }
    const auto subtype = value.substr(subtype_start, i - subtype_start);
    if (subtype.empty()) return false;
    if (i < value.size() && !valid_parameters(value.substr(i + 1))) return false;
    // The suffix ends at i, where the parameters begin, so "problem+json; a=b" still compares
    // "json".
    const bool json_suffix = plus != std::string_view::npos && iequals(value.substr(plus + 1, i - plus - 1), "json");
    return iequals(type, "application") && (iequals(subtype, "json") || json_suffix);
}

} // namespace corvila::http
