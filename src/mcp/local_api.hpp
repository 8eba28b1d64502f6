#pragma once
#include <cstdint>
#include <string>

namespace corvila::mcp {

// The port the local API server binds on 127.0.0.1; the MCP endpoint lives there too.
inline constexpr std::uint16_t LOCAL_API_PORT = 4001;

// "http://127.0.0.1:4001"
inline std::string local_api_base_url() {
    return "http://127.0.0.1:" + std::to_string(LOCAL_API_PORT);
}

} // namespace corvila::mcp
