/*
 * Finds a tool's body by name, runs it and turns what comes out, text or exception, into one
 * ToolResult. A name is tried first as a blocking tool, which runs on one pooled connection, then
 * as a coroutine, which gets the whole state; both need the catalogue to list the name. Both share
 * the length limit on success texts and the wording of failures. The functions after that are
 * checks on the account and on paths, whose AppError, thrown out of a tool's body, becomes such a
 * failure too.
 */
#include "mcp/tool_frame.hpp"

#include "db/answered.hpp"
#include "db/error.hpp"
#include "error/app_error.hpp"
#include "fs/entry.hpp"
#include "fs/task.hpp"
#include "http/readers/rejection.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/error_text.hpp"
#include "mcp/tool_bodies.hpp"
#include "mcp/tool_text.hpp"
#include "state/app_state.hpp"

namespace corvila::mcp {

namespace {

// Bytes kept of a success text. The cut-off note comes on top, so a cut answer can be a little
// longer; failure texts are not measured.
constexpr std::size_t RESULT_LIMIT = 100000;

// Knows the coroutine tools only and does not ask the catalogue; call_tool does that before it
// comes here.
ToolBody body_of(std::string_view name) {
    static constexpr std::pair<std::string_view, ToolBody> BODIES[] = {
        {"list_locations", list_locations},
        {"search_files", search_files},
        {"find_by_metadata", find_by_metadata},
        {"get_file_info", get_file_info},
        {"list_tags", list_tags},
        {"add_tags", add_tags},
        {"remove_tag", remove_tag},
        {"set_rating", set_rating},
        {"add_comment", add_comment},
        {"add_bookmark", add_bookmark},
        {"open_analytics_tab", open_analytics_tab},
        {"show_files_in_tab", show_files_in_tab},
        {"set_tab_view", set_tab_view},
    };
    for (const auto& [tool, body] : BODIES)
        if (tool == name) return body;
    return nullptr;
}

// The failure `error` (thrown by a tool) as the tool's answer.
ToolResult failed(std::exception_ptr error) {
    std::optional<AppError> failure;
    // Rethrowing lets one chain of handlers sort the stored exception. The specific types stand
    // before std::exception, which would otherwise take those derived from it and word them as
    // internal errors.
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        failure = e;
    } catch (const db::Error& e) {
        failure = AppError::from_db(e);
    } catch (const http::Rejection& e) {
        failure = AppError::bad_request(e.body);
    } catch (const std::exception& e) {
        failure = AppError::internal(e.what());
    }
    return ToolResult{setup_error_text(*failure), true};
}

} // namespace

BlockingToolBody blocking_tool(std::string_view name) {
    static constexpr std::pair<std::string_view, BlockingToolBody> BODIES[] = {
        {"list_directory", list_directory},
        {"read_text_file", read_text_file},
    };
    // A name the catalogue lacks gets null even when the table has it, so an entry in the table
    // alone does not make a tool callable.
    if (!in_catalogue(name)) return nullptr;
    for (const auto& [tool, body] : BODIES)
        if (tool == name) return body;
    return nullptr;
}

// The body's exceptions end in here as a failed result, so they never reach the handler that
// call_tool keeps around the pool.
ToolResult call_blocking_tool(db::Connection& c, const std::string& user_id, BlockingToolBody body,
                              ToolArgs arguments) {
    if (!arguments.is_object()) arguments = ToolArgs::object();
    try {
        return ToolResult{truncate_text(body(c, user_id, arguments), RESULT_LIMIT), false};
    } catch (...) {
        return failed(std::current_exception());
    }
}

// Strings and arguments are taken by value because the bodies get references to them: they live in
// this coroutine's frame until the body has finished. `state` is a reference and must outlive the
// call.
awaitable<ToolResult> call_tool(AppState& state, std::string user_id, std::string name, ToolArgs arguments) {
    std::exception_ptr error;
    if (const BlockingToolBody blocking = blocking_tool(name)) {
        try {
            co_return co_await state.pool->with(
                [&](db::Connection& c) { return call_blocking_tool(c, user_id, blocking, std::move(arguments)); });
        } catch (...) {
            error = std::current_exception(); // no connection to be had
        }
        co_return failed(error);
    }
    const ToolBody body = in_catalogue(name) ? body_of(name) : nullptr;
    if (!body) co_return ToolResult{"unknown tool: " + name, true};
    if (!arguments.is_object()) arguments = ToolArgs::object();
    try {
        // Named before it is cut: g++ 12 destroys a co_await result passed on by value twice.
        std::string text = co_await body(state, user_id, arguments);
        co_return ToolResult{truncate_text(std::move(text), RESULT_LIMIT), false};
    } catch (...) {
        error = std::current_exception();
    }
    co_return failed(error);
}

namespace {

std::optional<db::Row> account_row(db::Connection& c, const std::string& user_id) {
    return c.query_optional("SELECT username FROM users WHERE id = $1", user_id);
}

[[noreturn]] void account_gone() { throw AppError::unauthorized("the token's account no longer exists"); }

} // namespace

// Builds the claims from the user's row, not from a token, hence the fixed exp of 0. The lambda
// can hold user_id by reference because this coroutine waits for the query.
awaitable<auth::Claims> acting_claims(AppState& state, const std::string& user_id) {
    const std::optional<db::Row> row = co_await db::with_answered_errors(
        *state.pool, [&user_id](db::Connection& c) { return account_row(c, user_id); });
    if (!row) account_gone();
    co_return auth::Claims{.sub = user_id, .username = row->get<std::string>("username"), .exp = 0};
}

// Works on the caller's connection, so a blocking tool need not take a second one from the pool
// while it holds its own.
void check_account_on(db::Connection& c, const std::string& user_id) {
    if (!account_row(c, user_id)) account_gone();
}

awaitable<void> check_account(AppState& state, const std::string& user_id) {
    // Named: g++ 12 destroys a discarded co_await result twice.
    const auth::Claims claims = co_await acting_claims(state, user_id);
    static_cast<void>(claims);
}

awaitable<std::optional<struct statx>> status_of(const std::string& path) {
    auto read = [&path]() -> std::optional<struct statx> {
        const auto sys = fs::SysPath::try_make(path);
        struct statx st;
        // `st` has no value until stat_path succeeds, so it is returned only after both tests
        // pass.
        if (!sys || !fs::stat_path(*sys, true, st)) return std::nullopt;
        return st;
    };
    std::optional<struct statx> status;
    try {
        status = co_await fs::run_blocking(read);
    } catch (const std::exception&) {
        status.reset(); // a failed blocking task counts as nothing there
    }
    co_return status;
}

awaitable<void> ensure_exists(const std::string& path) {
    const auto status = co_await status_of(path);
    if (!status) throw AppError::not_found("nothing at " + path);
}

} // namespace corvila::mcp
