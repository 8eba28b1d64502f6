#pragma once
#include "http/readers/describe.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>

namespace corvila::http {

// A described record (or an optional, list or plain value of the kinds records hold) as
// JSON: members in declaration order, absent optionals as null.
template <typename T> nlohmann::ordered_json to_json(const T& value) {
    if constexpr (Described<T>) {
        auto object = nlohmann::ordered_json::object();
        for_each_field<T>(
            [&](std::size_t, const auto& field) { object[std::string(field.name)] = to_json(value.*field.member); });
        return object;
    } else if constexpr (is_optional_v<T>) {
        return value ? to_json(*value) : nlohmann::ordered_json(nullptr);
    } else if constexpr (is_vector_v<T>) {
        auto array = nlohmann::ordered_json::array();
        for (const auto& item : value)
            array.push_back(to_json(item));
        return array;
    } else {
        static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, bool> || Integer<T> ||
                          std::is_floating_point_v<T> || std::is_same_v<T, nlohmann::ordered_json>,
                      "not a kind of value records hold");
        return nlohmann::ordered_json(value);
    }
}

} // namespace corvila::http
