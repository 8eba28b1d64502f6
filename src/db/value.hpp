#pragma once
// What statements take and give: parameters borrowed from the caller's arguments, and
// owned column values read out of a row.
#include "db/error.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvila::db {

using Blob = std::vector<std::uint8_t>;

// One column value: NULL, INTEGER, REAL, TEXT or BLOB.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// One bound parameter. Text and blob bytes are borrowed: the argument outlives the
// statement's run, and bindings are cleared before the statement goes back to its cache.
struct Param {
    enum class Type { Null, Integer, Real, Text, Blob };
    Type type = Type::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view bytes{};
};

inline Param to_param(std::nullptr_t) { return {}; }
inline Param to_param(std::nullopt_t) { return {}; }

template <std::integral T> Param to_param(T v) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
        if (v > static_cast<T>(std::numeric_limits<std::int64_t>::max()))
            throw Error::usage("unsigned parameter " + std::to_string(v) + " does not fit in a 64-bit SQLite integer");
    }
    return {.type = Param::Type::Integer, .integer = static_cast<std::int64_t>(v)};
}

template <std::floating_point T> Param to_param(T v) {
    return {.type = Param::Type::Real, .real = static_cast<double>(v)};
}

inline Param to_param(std::string_view v) { return {.type = Param::Type::Text, .bytes = v}; }
inline Param to_param(const std::string& v) { return to_param(std::string_view(v)); }
inline Param to_param(const char* v) { return to_param(std::string_view(v)); }
inline Param to_param(const std::filesystem::path& v) { return to_param(std::string_view(v.native())); }

inline Param to_param(std::span<const std::uint8_t> v) {
    return {.type = Param::Type::Blob, .bytes = std::string_view(reinterpret_cast<const char*>(v.data()), v.size())};
}
inline Param to_param(const Blob& v) { return to_param(std::span<const std::uint8_t>(v)); }

template <typename T> Param to_param(const std::optional<T>& v) { return v ? to_param(*v) : Param{}; }

// Reading a column value as T. NULL fits only std::optional; INTEGER also reads as
// REAL; nothing else converts, so a schema drift shows as an error, not a wrong value.
template <typename T> struct Decode;

namespace detail {
const char* type_name(const Value& v);
[[noreturn]] void mismatch(std::string_view column, const char* expected, const Value& found);
} // namespace detail

template <> struct Decode<std::int64_t> {
    static std::int64_t from(std::string_view column, const Value& v) {
        if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
        detail::mismatch(column, "INTEGER", v);
    }
};

template <std::integral T> struct Decode<T> {
    static T from(std::string_view column, const Value& v) {
        std::int64_t i = Decode<std::int64_t>::from(column, v);
        if constexpr (std::is_same_v<T, bool>) {
            return i != 0;
        } else {
            if (!std::in_range<T>(i))
                throw Error::decode("error occurred while decoding column \"" + std::string(column) +
                                    "\": " + std::to_string(i) + " is out of range");
            return static_cast<T>(i);
        }
    }
};

template <> struct Decode<double> {
    static double from(std::string_view column, const Value& v) {
        if (auto* d = std::get_if<double>(&v)) return *d;
        if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        detail::mismatch(column, "REAL", v);
    }
};

template <> struct Decode<std::string> {
    static std::string from(std::string_view column, const Value& v) {
        if (auto* s = std::get_if<std::string>(&v)) return *s;
        detail::mismatch(column, "TEXT", v);
    }
};

template <> struct Decode<Blob> {
    static Blob from(std::string_view column, const Value& v) {
        if (auto* b = std::get_if<Blob>(&v)) return *b;
        detail::mismatch(column, "BLOB", v);
    }
};

template <typename T> struct Decode<std::optional<T>> {
    static std::optional<T> from(std::string_view column, const Value& v) {
        if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
        return Decode<T>::from(column, v);
    }
};

} // namespace corvila::db
