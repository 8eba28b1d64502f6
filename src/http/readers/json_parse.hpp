#pragma once
// JSON bodies fitted straight into described records, without a document in between.
#include "http/readers/describe.hpp"
#include "http/readers/json_parser.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace corvila::http {

namespace json_detail {

template <Integer T> constexpr std::string_view integer_name() {
    static_assert(sizeof(T) <= 8, "integers up to 64 bits");
    if constexpr (std::is_signed_v<T>)
        return sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64";
    else
        return sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
}

// Only JSON integers within T's range.
template <Integer T> T fit_integer(Parser& parser, const Number& number) {
    constexpr auto name = integer_name<T>();
    switch (number.kind) {
    case Number::Kind::unsigned_integer:
        if (number.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) parser.invalid_value(number, name);
        return static_cast<T>(number.u);
    case Number::Kind::negative_integer:
        if constexpr (std::is_signed_v<T>) {
            if (number.i >= std::numeric_limits<T>::min()) return static_cast<T>(number.i);
        }
        parser.invalid_value(number, name);
    case Number::Kind::floating:
        break;
    }
    parser.invalid_number_type(number, name);
}

template <typename T> void read(Parser& parser, T& out);

template <Described R> void read_record(Parser& parser, R& record) {
    parser.begin_object();
    std::array<bool, field_count<R>> seen{};
    bool first = true;
    std::string key;
    while (parser.next_key(first, &key)) {
        bool known = visit_field<R>(key, [&](std::size_t index, const auto& field) {
            if (seen[index]) parser.duplicate_field(field.name);
            seen[index] = true;
            parser.colon();
            auto mark = parser.push_key(field.name);
            read(parser, record.*field.member);
            parser.pop_path(mark);
        });
        if (!known) {
            parser.colon();
            auto mark = parser.push_key(key);
            parser.skip_value();
            parser.pop_path(mark);
        }
    }
    parser.end_object();
    for_each_field<R>([&](std::size_t index, const auto& field) {
        if (!seen[index] && field.required()) parser.missing_field(field.name);
    });
}

template <typename T> void read(Parser& parser, T& out) {
    if constexpr (is_optional_v<T>) {
        if (parser.peek() == 'n') {
            parser.read_null();
            out.reset();
        } else {
            typename T::value_type value{};
            read(parser, value);
            out = std::move(value);
        }
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        out = parser.read_any();
    } else {
        char c = parser.peek_value();
        if constexpr (Described<T>) {
            if (c != '{') parser.invalid_type(record_expectation<T>());
            read_record(parser, out);
        } else if constexpr (is_vector_v<T>) {
            if (c != '[') parser.invalid_type("a sequence");
            out.clear();
            parser.begin_array();
            bool first = true;
            while (parser.next_element(first)) {
                auto mark = parser.push_index(out.size());
                typename T::value_type item{};
                read(parser, item);
                out.push_back(std::move(item));
                parser.pop_path(mark);
            }
            parser.end_array();
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (c != '"') parser.invalid_type("a string");
            out = parser.read_string();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (c != 't' && c != 'f') parser.invalid_type("a boolean");
            out = parser.read_bool();
        } else if constexpr (Integer<T>) {
            if (!starts_number(c)) parser.invalid_type(integer_name<T>());
            out = fit_integer<T>(parser, parser.read_number());
        } else {
            static_assert(std::is_same_v<T, double>, "not a kind of value records hold");
            if (!starts_number(c)) parser.invalid_type("f64");
            auto number = parser.read_number();
            out = number.kind == Number::Kind::unsigned_integer   ? static_cast<double>(number.u)
                  : number.kind == Number::Kind::negative_integer ? static_cast<double>(number.i)
                                                                  : number.f;
        }
    }
}

} // namespace json_detail

// The first JSON value of `body` as T (usually a described record); whatever follows it
// is not looked at. Unknown object members are skipped, known ones must not repeat,
// required fields must come, and values must fit their field. Throws Rejection: 400
// "Failed to parse the request body as JSON: " + reason for text that is not JSON, 422
// "Failed to deserialize the JSON body into the target type: " + reason for a misfit.
template <typename T> T parse_json(std::string_view body) {
    json_detail::Parser parser(body);
    T value{};
    json_detail::read(parser, value);
    return value;
}

// parse_json for a text that must be one value with nothing but white space around it
// (a datagram, where nothing else follows): anything after the value is a 400.
template <typename T> T parse_json_whole(std::string_view text) {
    json_detail::Parser parser(text);
    T value{};
    json_detail::read(parser, value);
    if (parser.peek() != -1) throw Rejection(400, "Failed to parse the request body as JSON: trailing characters");
    return value;
}

} // namespace corvila::http
