#include "mcp/jsonrpc_error.hpp"

namespace corvila::mcp {

using Json = nlohmann::ordered_json;

std::optional<std::string> jsonrpc_error_reply(const std::optional<Json>& id, std::string_view message) {
    if (!id) return std::nullopt;
    Json reply;
    reply["jsonrpc"] = "2.0";
    reply["id"] = *id;
    reply["error"] = {{"code", -32000}, {"message", message}};
    // The message may quote an endpoint given as arbitrary bytes.
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace corvila::mcp
