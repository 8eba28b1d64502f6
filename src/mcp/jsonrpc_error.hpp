#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvila::mcp {

// {"jsonrpc":"2.0","id":…,"error":{"code":-32000,"message":…}} as compact JSON, or
// nothing for a request without an id (a notification gets no reply).
std::optional<std::string> jsonrpc_error_reply(const std::optional<nlohmann::ordered_json>& id,
                                               std::string_view message);

} // namespace corvila::mcp
