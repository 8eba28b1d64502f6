#pragma once
// A service's record as the route's 200 JSON answer, members in declaration order.
#include "http/readers/to_json.hpp"
#include "http/response.hpp"
#include "util/json_text.hpp"

namespace corvila::routes {

template <typename T> http::Response json_answer(const T& value) {
    return http::Response::json(200, util::to_json_text(http::to_json(value)));
}

} // namespace corvila::routes
