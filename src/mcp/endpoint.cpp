/*
 * Answers one JSON-RPC message sent to the MCP endpoint. The body is parsed first, but a parse
 * error stays unsaid until the token check has passed. A call of a blocking tool takes a short
 * path, with the check and the tool on one pooled connection; other messages get the check on its
 * own and are then dispatched by method. Replies are built as JSON text, while refusals and
 * messages without an id come back as a bare kind with no text. Requests share the access_turn
 * lock and the cached tool list.
 */
#include "mcp/endpoint.hpp"

#include "db/relaxed_sync.hpp"
#include "http/json_stream.hpp"
#include "http/readers/json_parser.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/tokens.hpp"
#include "mcp/tool_frame.hpp"
#include "state/app_state.hpp"
#include "util/json_text.hpp"
#include "util/rfc3339.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

namespace corvila::mcp {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 4> VERSIONS = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::string_view DEFAULT_VERSION = "2025-06-18";

constexpr std::string_view INSTRUCTIONS =
    R"TXT(Corvila is a file manager for the files on this computer: it browses folders and keeps its own metadata on files - tags, a 1-5 star rating, a group, comments, bookmarks and (from its AI scan) the people recognised in photos. Paths are absolute (`~` means the home folder). Start from `list_locations` (home folder, disks, bookmarks), browse with `list_directory`, find files by name with `search_files` or by their Corvila metadata with `find_by_metadata` (`list_tags` shows the tags, groups and people in use), and look at one file with `get_file_info` and `read_text_file`. Show the user what you found in the app itself: `show_files_in_tab` opens a tab listing any files and folders, and `open_analytics_tab` opens an Analytics tab with the given filters (tags, groups, people, ratings, file types, dates, sizes) or one of their saved searches - both take a `view`; use "gallery" when the files are photos. `set_tab_view` switches the tab in front (a folder or results tab) to another view. Organise files with `add_tags`, `remove_tag`, `set_rating`, `add_comment` and `add_bookmark` - these only change Corvila's metadata, never the files themselves. There are no tools that move, rename, copy, delete or write files.)TXT";

// Envelopes, written as text so the catalogue's text is reused as it is.
std::string result_envelope(const Json& id, std::string_view result) {
    // `result` is pasted in unescaped, so it must already be one complete JSON value. The id goes
    // back as it came, string or number alike.
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out += util::to_json_text(id);
    out += R"(,"result":)";
    out += result;
    out += '}';
    return out;
}

std::string error_envelope(const Json& id, int code, std::string_view message) {
    // Built as a Json value so that the message is escaped: an unknown method's name, which the
    // client chose, ends up in it.
    Json error = Json::object();
    error["code"] = code;
    error["message"] = message;
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out += util::to_json_text(id);
    out += R"(,"error":)";
    out += util::to_json_text(error);
    out += '}';
    return out;
}

const std::string& tools_list_result() {
    // Serialised on the first request and then reused; C++ runs this initialiser once even when
    // threads arrive together.
    static const std::string text = R"({"tools":)" + util::to_json_text(list_tools()) + "}";
    return text;
}

std::string initialize_result(const Json& params) {
    // A version we know is echoed back, anything else gets the default: asking for 2024-11-05
    // returns 2024-11-05, while 2026-01-01, a number or no params at all returns 2025-06-18. The
    // view may point into `params`, which outlives its use below.
    std::string_view version = DEFAULT_VERSION;
    if (params.is_object()) {
        if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
            const auto& asked = it->get_ref<const std::string&>();
            if (std::find(VERSIONS.begin(), VERSIONS.end(), asked) != VERSIONS.end()) version = asked;
        }
    }
    Json result = Json::object();
    result["protocolVersion"] = version;
    result["capabilities"] = {{"tools", {{"listChanged", false}}}};
    result["serverInfo"] = {{"name", "corvila"}, {"title", "Corvila"}, {"version", "1.0.0"}};
    result["instructions"] = INSTRUCTIONS;
    return util::to_json_text(result);
}

// One JSON value with nothing but white space after it, nested at most 128 deep.
std::optional<Json> parse_message(std::string_view body) {
    try {
        http::json_detail::Parser parser(body);
        Json value = parser.read_any();
        if (parser.peek() != -1) return std::nullopt;
        return value;
    } catch (const http::Rejection&) {
        // The parser's own rejection is dropped, since the caller answers a bad body only after
        // the token check.
        return std::nullopt;
    }
}

// A tools/call request's tool and arguments; none without a tool name.
struct ToolCall {
    std::string name;
    Json arguments = Json::object();
};

std::optional<ToolCall> tool_call_of(const Json& params) {
    if (!params.is_object()) return std::nullopt;
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string()) return std::nullopt;
    ToolCall call{name->get<std::string>()};
    // Absent arguments stay {}, but present ones are taken as they are, even null or an array.
    if (auto it = params.find("arguments"); it != params.end()) call.arguments = *it;
    return call;
}

std::string tool_reply(const Json& id, const ToolResult& outcome) {
    // Written straight out: a tool's text can be tens of kilobytes.
    http::JsonWriter result;
    result.begin_object();
    result.key("content");
    result.begin_array();
    result.begin_object();
    result.key("type");
    result.value("text");
    result.key("text");
    result.value(outcome.text);
    result.end_object();
    result.end_array();
    result.key("isError");
    // A tool's failure is still a JSON-RPC result, told apart by this flag; error envelopes are
    // for requests that never reached a tool.
    result.value(outcome.is_error);
    result.end_object();
    return result_envelope(id, result.text());
}

awaitable<std::string> tools_call(AppState& state, const std::string& user_id, const Json& id, const Json& params) {
    std::optional<ToolCall> call = tool_call_of(params);
    if (!call) co_return error_envelope(id, -32602, "missing tool name");
    const ToolResult outcome = co_await call_tool(state, user_id, std::move(call->name), std::move(call->arguments));
    co_return tool_reply(id, outcome);
}

// What the request's own token check found.
struct Access {
    // A refusal comes with an empty user_id, so check this field before using that one.
    McpAnswer::Kind refusal = McpAnswer::Kind::reply; // reply: accepted
    std::string user_id;
};

bool unexpired(const std::optional<std::string>& expires_at) {
    // No date means the token does not expire. A date that cannot be parsed counts as expired, and
    // so does one equal to the present moment.
    if (!expires_at) return true;
    const auto instant = util::parse_rfc3339(*expires_at);
    return instant && *instant > util::to_instant(std::chrono::system_clock::now());
}

// Every accepted request commits its last_used_at. Taking turns here rather than in
// SQLite's busy handler, which sleeps between tries, keeps the rate at the commit rate.
std::mutex access_turn;

// The switch, then the token, then the record of its use: one connection for all three.
Access check_access(db::Connection& c, const std::optional<std::string>& token) {
    // Held until the function returns, so the lookups and the update of one request finish before
    // those of the next begin.
    std::lock_guard turn(access_turn);
    // Comes before the token, so with the endpoint switched off a good, bad or absent token gets
    // the same answer.
    if (!c.query_one("SELECT enabled FROM mcp_settings WHERE id = 1").get<bool>("enabled"))
        return {McpAnswer::Kind::switched_off, {}};
    if (!token) return {McpAnswer::Kind::no_token, {}};
    // The table is searched by hash, so trimming and hashing here must give the same value that
    // was stored when the token was made.
    const std::string hash = hash_token(util::trim_unicode_whitespace(*token));
    auto row = c.query_optional("SELECT id, user_id, expires_at FROM mcp_tokens WHERE token_hash = $1", hash);
    // An unknown token and an expired one get the same answer, and neither has a use recorded.
    if (!row || !unexpired(row->get<std::optional<std::string>>("expires_at")))
        return {McpAnswer::Kind::invalid_token, {}};
    {
        // The time of the latest use is worth no disk sync on every request: a crash may
        // lose the latest few, and the next request writes it again.
        const db::RelaxedSync relaxed(c);
        c.execute("UPDATE mcp_tokens SET last_used_at = $1 WHERE id = $2", util::now_rfc3339(),
                  row->get<std::string>("id"));
    }
    return {McpAnswer::Kind::reply, row->get<std::string>("user_id")};
}

// A call of a tool that runs on the pool from start to end takes the token check on the
// same trip, and answers as the check and then the tool would one after the other; none
// for any other message.
awaitable<std::optional<McpAnswer>> answer_blocking_tool_call(AppState& state, const std::optional<std::string>& token,
                                                              const std::optional<Json>& message) {
    if (!message || !message->is_object()) co_return std::nullopt;
    const auto method = message->find("method"), id = message->find("id"), params = message->find("params");
    if (method == message->end() || *method != "tools/call" || id == message->end() || params == message->end())
        co_return std::nullopt;
    std::optional<ToolCall> call = tool_call_of(*params);
    const BlockingToolBody body = call ? blocking_tool(call->name) : nullptr;
    // Nothing has touched the database yet, so the caller can go on to its own check without
    // repeating one.
    if (!body) co_return std::nullopt;

    struct Outcome {
        McpAnswer::Kind refusal;
        ToolResult result;
    };
    // A refused token returns before the tool body runs. The captured references stay valid
    // because this coroutine is suspended until the pool is done.
    const Outcome outcome = co_await state.pool->with([&](db::Connection& c) {
        const Access access = check_access(c, token);
        if (access.refusal != McpAnswer::Kind::reply) return Outcome{access.refusal, {}};
        return Outcome{McpAnswer::Kind::reply, call_blocking_tool(c, access.user_id, body, std::move(call->arguments))};
    });
    if (outcome.refusal != McpAnswer::Kind::reply) co_return McpAnswer{outcome.refusal, {}};
    co_return McpAnswer{McpAnswer::Kind::reply, tool_reply(*id, outcome.result)};
}

bool visible_ascii(std::string_view text) {
    // Tab and 0x20 to 0x7e pass; one byte of a non-ASCII letter, such as 0xc3, refuses the whole
    // header.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

} // namespace

std::optional<std::string> bearer_token(std::optional<std::string_view> authorization) {
    // The scheme is matched with its case and one space: "Bearer abc" gives "abc", "bearer abc"
    // gives none, and "Bearer " alone gives an empty string.
    constexpr std::string_view PREFIX = "Bearer ";
    if (!authorization || !visible_ascii(*authorization) || !authorization->starts_with(PREFIX)) return std::nullopt;
    return std::string(authorization->substr(PREFIX.size()));
}

awaitable<McpAnswer> handle_mcp_request(AppState& state, std::optional<std::string> token, std::string body) {
    // Read first, answered only once the token is found good.
    const std::optional<Json> message = parse_message(body);
    if (auto answer = co_await answer_blocking_tool_call(state, token, message)) co_return std::move(*answer);

    const Access access = co_await state.pool->with([&token](db::Connection& c) { return check_access(c, token); });
    if (access.refusal != McpAnswer::Kind::reply) co_return McpAnswer{access.refusal, {}};

    if (!message) co_return McpAnswer{McpAnswer::Kind::reply, error_envelope(nullptr, -32700, "parse error")};
    // A JSON array, and so a batch of requests, gets the same -32600 error as an object without a
    // string method.
    const auto method_it = message->is_object() ? message->find("method") : message->end();
    if (!message->is_object() || method_it == message->end() || !method_it->is_string())
        co_return McpAnswer{McpAnswer::Kind::reply, error_envelope(nullptr, -32600, "expected one JSON-RPC request")};
    const auto id_it = message->find("id");
    // Without an id the message is a notification: it gets no JSON reply and its method is not
    // run, not even tools/call. An id of null is present, so it still gets a reply.
    if (id_it == message->end()) co_return McpAnswer{McpAnswer::Kind::accepted, {}};

    const Json& id = *id_it;
    const std::string& method = method_it->get_ref<const std::string&>();
    const auto params_it = message->find("params");
    // Absent params become null, which the functions below treat like any other value that is not
    // an object.
    const Json params = params_it == message->end() ? Json(nullptr) : *params_it;

    std::string reply;
    if (method == "initialize") {
        reply = result_envelope(id, initialize_result(params));
    } else if (method == "ping") {
        reply = result_envelope(id, "{}");
    } else if (method == "tools/list") {
        reply = result_envelope(id, tools_list_result());
    } else if (method == "tools/call") {
        // Calls that arrive here name no tool, or one that has no blocking body.
        reply = co_await tools_call(state, access.user_id, id, params);
    } else {
        reply = error_envelope(id, -32601, "method not found: " + method);
    }
    co_return McpAnswer{McpAnswer::Kind::reply, std::move(reply)};
}

} // namespace corvila::mcp
