#pragma once
#include <cstdint>
#include <string>

namespace corvila::mcp {

// The port the product's local API server binds on 127.0.0.1; the MCP endpoint lives
// there too.
inline constexpr std::uint16_t LOCAL_API_PORT = 4001;

// Records the port the server actually bound (an ephemeral one in tests), once the
// listener is up. Until then, and in bridge mode, the address names LOCAL_API_PORT.
void set_local_api_port(std::uint16_t port);

// "http://127.0.0.1:4001"
std::string local_api_base_url();

// The MCP endpoint's address: "http://127.0.0.1:4001/mcp".
std::string local_mcp_url();

} // namespace corvila::mcp
