/*
 * Each tool here answers a call by throwing NotFound; the unreachable `co_return` makes the
 * function a coroutine, so the error arises when awaited.
 */
#include "error/app_error.hpp"
#include "mcp/tool_bodies.hpp"
namespace corvila::mcp {
awaitable<std::string> find_by_metadata(AppState&, const std::string&, const ToolArgs&) {
    throw AppError::not_found("not implemented");
    co_return "";
}
awaitable<std::string> open_analytics_tab(AppState&, const std::string&, const ToolArgs&) {
    throw AppError::not_found("not implemented");
    co_return "";
}
} // namespace corvila::mcp
