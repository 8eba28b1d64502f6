#pragma once
#include <nlohmann/json.hpp>

#include <string>

namespace corvila::util {

// Compact JSON text, UTF-8 as it is; text that is not UTF-8 is written with U+FFFD in
// place of the bad bytes rather than failing the answer.
inline std::string to_json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace corvila::util
