#include "mcp/tool_frame.hpp"

#include "db/error.hpp"
#include "error/app_error.hpp"
#include "fs/task.hpp"
#include "http/readers/rejection.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/error_text.hpp"
#include "mcp/tool_text.hpp"
#include "state/app_state.hpp"

#include <sys/stat.h>

namespace corvila::mcp {

namespace {

constexpr std::size_t RESULT_LIMIT = 100000;

// A tool's body: its text, or an AppError.
using ToolBody = awaitable<std::string> (*)(AppState& state, const std::string& user_id, const ToolArgs& args);

// The bodies built so far; a catalogue tool without one fails with "not implemented".
ToolBody body_of(std::string_view) { return nullptr; }

awaitable<std::string> run_body(AppState& state, const std::string& user_id, const std::string& name,
                                const ToolArgs& args) {
    ToolBody body = body_of(name);
    if (!body) throw AppError::not_found("not implemented");
    co_return co_await body(state, user_id, args);
}

} // namespace

awaitable<ToolResult> call_tool(AppState& state, std::string user_id, std::string name, ToolArgs arguments) {
    if (!in_catalogue(name)) co_return ToolResult{"unknown tool: " + name, true};
    if (!arguments.is_object()) arguments = ToolArgs::object();
    std::optional<AppError> failure;
    try {
        co_return ToolResult{truncate_text(co_await run_body(state, user_id, name, arguments), RESULT_LIMIT), false};
    } catch (const AppError& e) {
        failure = e;
    } catch (const db::Error& e) {
        failure = AppError::from_db(e);
    } catch (const http::Rejection& e) {
        failure = AppError::bad_request(e.body);
    } catch (const std::exception& e) {
        failure = AppError::internal(e.what());
    }
    co_return ToolResult{setup_error_text(*failure), true};
}

awaitable<auth::Claims> acting_claims(AppState& state, const std::string& user_id) {
    std::optional<db::Row> row;
    try {
        row = co_await state.pool->with([&user_id](db::Connection& c) {
            return c.query_optional("SELECT username FROM users WHERE id = $1", user_id);
        });
    } catch (const db::Error& e) {
        throw AppError::from_db(e);
    }
    if (!row) throw AppError::unauthorized("the token's account no longer exists");
    co_return auth::Claims{.sub = user_id, .username = row->get<std::string>("username"), .exp = 0};
}

awaitable<void> ensure_exists(const std::string& path) {
    bool found = false;
    try {
        found = co_await fs::run_blocking([&path] {
            struct stat st {};
            return ::stat(path.c_str(), &st) == 0;
        });
    } catch (const std::exception&) {
        found = false; // a failed blocking task counts as nothing there
    }
    if (!found) throw AppError::not_found("nothing at " + path);
}

} // namespace corvila::mcp
