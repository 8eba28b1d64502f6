/*
 * Holds the server's port in an atomic, so it can be set on one thread while others build
 * addresses from it.
 */
#include "mcp/local_api.hpp"

#include <atomic>

namespace corvila::mcp {

namespace {
std::atomic<std::uint16_t> bound_port{LOCAL_API_PORT};
}

void set_local_api_port(std::uint16_t port) { bound_port.store(port); }

std::string local_api_base_url() { return "http://127.0.0.1:" + std::to_string(bound_port.load()); }

std::string local_mcp_url() { return local_api_base_url() + "/mcp"; }

} // namespace corvila::mcp
