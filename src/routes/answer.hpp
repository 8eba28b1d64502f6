#pragma once
// A service's answer as the route's 200 JSON: a record with its members in declaration
// order, or a small JSON value built by the route.
#include "http/readers/to_json.hpp"
#include "http/response.hpp"
#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

namespace corvila::routes {

inline http::Response json_answer(const nlohmann::ordered_json& value) {
    return http::Response::json(200, util::to_json_text(value));
}

template <typename T> http::Response json_answer(const T& value) { return json_answer(http::to_json(value)); }

} // namespace corvila::routes
