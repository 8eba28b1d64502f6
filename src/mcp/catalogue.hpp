#pragma once
// The 15 tools the MCP endpoint offers: names, titles, descriptions written for the
// assistant, argument schemas and behaviour hints.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace corvila::mcp {

// The array of tool objects, in catalogue order; built once.
const nlohmann::ordered_json& list_tools();

// {"type":"array","items":{"type":"string"},"description":…}
nlohmann::ordered_json string_array_property(std::string_view description);

// Whether a tool of exactly this name (bytes, case and all) is in the catalogue.
bool in_catalogue(std::string_view name);

} // namespace corvila::mcp
