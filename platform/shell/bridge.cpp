/*
 * Checks and decodes the messages a page sends, writes the answers, and generates the script that
 * does the same on the page's side. The script puts the nonce in every call, parse_call() compares
 * it before looking at the command, and the argument readers then pick typed values out of the
 * call's args. Failures are thrown as CommandError, whose text is meant for answer_error(). The
 * answers' "ok", "value" and "error" keys are read by name in the script, so both sides must
 * change together.
 */
#include "platform/shell/bridge.hpp"

#include "error/app_error.hpp"

#include <glib.h>

#include <cerrno>
#include <fmt/format.h>

namespace corvila::shell {

BridgeCall parse_call(const char* text, const Nonce& nonce) {
    if (!text) throw CommandError(std::string(FOREIGN_CALLER));
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object and so falls into the same refusal as a wrong nonce.
    const Json message = Json::parse(text, nullptr, false);
    if (!message.is_object()) throw CommandError(std::string(FOREIGN_CALLER));
    const auto n = message.find("nonce");
    // Comes before any message that describes the call, so a caller without the nonce gets the
    // same text whatever else it sent.
    if (n == message.end() || !n->is_string() || !nonce.matches(n->get_ref<const std::string&>()))
        throw CommandError(std::string(FOREIGN_CALLER));
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) throw CommandError("a call must name its command");
    BridgeCall call{cmd->get<std::string>(), Json::object()};
    if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
        if (!args->is_object()) throw CommandError("arguments of " + call.cmd + " must be an object");
        call.args = *args;
    }
    return call;
}

// The replace handler writes U+FFFD for invalid UTF-8, such as a file name in raw bytes, where
// dump() would otherwise throw and leave the call without an answer.
std::string answer_value(const Json& value) {
    // Ordered, so the answer reads as the wrapper reads it.
    return nlohmann::ordered_json{{"ok", true}, {"value", value}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string answer_error(std::string_view error) {
    return nlohmann::ordered_json{{"ok", false}, {"error", error}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The script is a fmt format string: each literal brace is doubled, and the lone {} takes the
// nonce. A single brace added to the JavaScript would break the formatting. The nonce goes between
// quotes unescaped, which relies on hex() giving plain hex digits.
std::string bridge_script(const Nonce& nonce) {
    // The page's own globals may be replaced later; the script keeps what it found.
    static constexpr const char* SCRIPT = R"js((() => {{
  const handler = window.webkit.messageHandlers.corvila;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify, parse = JSON.parse;
  const nonce = "{}";
  const listeners = new Map();
  const invoke = async (cmd, args) => {{
    const answer = parse(await post(stringify({{ cmd, args: args ?? {{}}, nonce }})));
    if (answer.ok) return answer.value;
    throw answer.error;
  }};
  const listen = (event, callback) => {{
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => callback({{ event, payload }});
    listeners.get(event).add(entry);
    return () => listeners.get(event)?.delete(entry);
  }};
  const deliver = (event, payload) => {{
    for (const entry of [...(listeners.get(event) ?? [])]) {{
      try {{ entry(payload); }} catch (e) {{ console.error(e); }}
    }}
  }};
  const emit = async (event, payload) => deliver(event, payload);
  const __dispatch = (event, payloadText) => deliver(event, parse(payloadText));
  Object.defineProperty(window, "__CORVILA__", {{
    value: Object.freeze({{ invoke, listen, emit, __dispatch }}),
  }});
}})();
)js";
    return fmt::format(SCRIPT, nonce.hex());
}

bool openable_url(std::string_view url) {
    const std::string text(url);
    const char* scheme = g_uri_peek_scheme(text.c_str()); // lower-cased, interned
    if (!scheme) return false;
    const std::string s = scheme;
    if (s == "mailto" || s == "tel") return true;
    if (s != "http" && s != "https") return false;
    return url.substr(s.size() + 1).starts_with("//");
}

namespace {

[[noreturn]] void wrong_type(std::string_view name, std::string_view cmd, std::string_view what) {
    throw CommandError(fmt::format("argument {} of {} must be {}", name, cmd, what));
}

// Null pointer when the name is absent. A JSON null is found like any other value, and each reader
// decides what it means.
const Json* find_arg(const Json& args, std::string_view name) {
    const auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
}

} // namespace

// A JSON null counts as present here, so string_arg() reports it as having the wrong type, not as
// missing. The reference points into `args` and is valid as long as that object is left alone.
const Json& required_arg(const Json& args, std::string_view name, std::string_view cmd) {
    const Json* v = find_arg(args, name);
    if (!v) throw CommandError(fmt::format("missing argument {} for {}", name, cmd));
    return *v;
}

const std::string& string_arg(const Json& args, std::string_view name, std::string_view cmd) {
    const Json& v = required_arg(args, name, cmd);
    if (!v.is_string()) wrong_type(name, cmd, "a string");
    return v.get_ref<const std::string&>();
}

std::optional<std::string> optional_string_arg(const Json& args, std::string_view name, std::string_view cmd) {
    const Json* v = find_arg(args, name);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) wrong_type(name, cmd, "a string or null");
    return v->get<std::string>();
}

// One element of another type refuses the whole list; an empty list is accepted.
std::vector<std::string> string_list_arg(const Json& args, std::string_view name, std::string_view cmd) {
    const Json& v = required_arg(args, name, cmd);
    if (!v.is_array()) wrong_type(name, cmd, "a list of strings");
    std::vector<std::string> out;
    for (const Json& item : v) {
        if (!item.is_string()) wrong_type(name, cmd, "a list of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<double> optional_number_arg(const Json& args, std::string_view name, std::string_view cmd) {
    const Json* v = find_arg(args, name);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_number()) wrong_type(name, cmd, "a number or null");
    return v->get<double>();
}

// The fallback covers absent and null alone. Values such as 0 or "false" are refused, not
// converted.
bool bool_arg_or(const Json& args, std::string_view name, std::string_view cmd, bool fallback) {
    const Json* v = find_arg(args, name);
    if (!v || v->is_null()) return fallback;
    if (!v->is_boolean()) wrong_type(name, cmd, "a boolean");
    return v->get<bool>();
}

// Returns its own argument so the check can wrap a path in place; the result must not outlive the
// string passed in.
const std::string& checked_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw CommandError(os_error_text(EINVAL));
    return path;
}

} // namespace corvila::shell
