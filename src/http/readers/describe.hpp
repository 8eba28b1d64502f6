#pragma once
// Records describe their fields once; the query reader, the JSON reader and `to_json`
// all work from that description:
//
//   struct ChildrenQuery {
//       std::string path;
//       bool dirs_only = false;
//   };
//   template <>
//   struct http::Describe<ChildrenQuery> {
//       static constexpr std::string_view name = "ChildrenQuery"; // optional, for messages
//       static constexpr auto fields = std::make_tuple(
//           field("path", &ChildrenQuery::path),
//           field("dirs_only", &ChildrenQuery::dirs_only).or_default());
//   };
//
// Field types: std::string, bool, integers, double, std::optional<T>, std::vector<T>,
// other described records and nlohmann::ordered_json (any JSON value). A field is
// required unless it is a std::optional (absent or null: empty) or marked `or_default()`
// (absent: the value a default-constructed record holds).
#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace corvila::http {

template <typename R> struct Describe;

template <typename R>
concept Described = requires {
    Describe<R>::fields;
};

template <typename T> inline constexpr bool is_optional_v = false;
template <typename T> inline constexpr bool is_optional_v<std::optional<T>> = true;

template <typename T> inline constexpr bool is_vector_v = false;
template <typename T> inline constexpr bool is_vector_v<std::vector<T>> = true;

// Whole numbers of any width (std::uint8_t included); bool and the character types are
// not numbers here.
template <typename T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

template <typename R, typename T> struct Field {
    std::string_view name;
    T R::*member;
    bool has_default = false;

    constexpr Field or_default() const { return {name, member, true}; }
    constexpr bool required() const { return !has_default && !is_optional_v<T>; }
};

template <typename R, typename T> constexpr Field<R, T> field(std::string_view name, T R::*member) {
    return {name, member};
}

template <Described R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Describe<R>::fields)>>;

// Calls f(index, field) for each field in declaration order.
template <Described R, typename F> constexpr void for_each_field(F&& f) {
    std::apply(
        [&](const auto&... fields) {
            std::size_t index = 0;
            (f(index++, fields), ...);
        },
        Describe<R>::fields);
}

// Calls f(index, field) for the field called `name`; false when there is none.
template <Described R, typename F> bool visit_field(std::string_view name, F&& f) {
    bool found = false;
    for_each_field<R>([&](std::size_t index, const auto& field) {
        if (!found && field.name == name) {
            found = true;
            f(index, field);
        }
    });
    return found;
}

// What a reader expected when a value does not fit a record: "struct PathQuery".
template <Described R> std::string record_expectation() {
    if constexpr (requires { Describe<R>::name; })
        return "struct " + std::string(Describe<R>::name);
    else
        return "a map";
}

} // namespace corvila::http
