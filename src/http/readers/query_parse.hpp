#pragma once
// Query records: a form-encoded query string fitted to a described record.
#include "http/readers/describe.hpp"
#include "http/readers/form.hpp"
#include "http/readers/rejection.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace corvila::http {

namespace query_detail {

// Throws the 400 "Failed to deserialize query string: " + reason.
[[noreturn]] void reject(std::string_view reason);
[[noreturn]] void reject_field(std::string_view what, std::string_view field); // what `field`

bool parse_flag(std::string_view text);
// The digits from_chars reads: `text` without one leading "+"; rejects what no integer
// parse could accept (empty, a lone sign, "+-").
std::string_view integer_digits(std::string_view text);
[[noreturn]] void reject_integer(std::errc error, std::string_view digits);

template <Integer T> T parse_integer(std::string_view text) {
    auto digits = integer_digits(text);
    T value{};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) reject_integer(error, digits);
    return value;
}

template <typename T> void assign(T& out, std::string&& text) {
    if constexpr (is_optional_v<T>) {
        typename T::value_type value{};
        assign(value, std::move(text));
        out = std::move(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out = std::move(text);
    } else if constexpr (std::is_same_v<T, bool>) {
        out = parse_flag(text);
    } else {
        static_assert(Integer<T>, "query records hold text, flags, integers and optionals of them");
        out = parse_integer<T>(text);
    }
}

} // namespace query_detail

// `query` (the text after "?") as the record R. Keys name fields exactly; unknown keys
// are ignored. The first misfit, walking the pairs in order (a repeated field, a value
// that does not convert), then the first missing required field in declaration order,
// is a Rejection 400 "Failed to deserialize query string: " + reason.
template <Described R> R parse_query(std::string_view query) {
    R record{};
    std::array<bool, field_count<R>> seen{};
    for (auto& pair : parse_form(query)) {
        visit_field<R>(pair.first, [&](std::size_t index, const auto& field) {
            if (seen[index]) query_detail::reject_field("duplicate field", field.name);
            seen[index] = true;
            query_detail::assign(record.*field.member, std::move(pair.second));
        });
    }
    for_each_field<R>([&](std::size_t index, const auto& field) {
        if (!seen[index] && field.required()) query_detail::reject_field("missing field", field.name);
    });
    return record;
}

} // namespace corvila::http
