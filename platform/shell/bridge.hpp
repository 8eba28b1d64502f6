#pragma once
// The command bridge's rules, without GTK: what a page's message must hold, how its
// arguments are read, how answers are written, and the script the app's pages get.
#include "platform/shell/nonce.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::shell {

using Json = nlohmann::json;

inline constexpr std::string_view FOREIGN_CALLER = "calls are accepted only from the app's own pages";

// A failure answered to the page with its text.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BridgeCall {
    std::string cmd;
    Json args; // an object; {} when the page sent none
};

// The call a page's message text asks for. CommandError FOREIGN_CALLER unless the text
// is a JSON object whose "nonce" matches; "{cmd} must be an object"-style texts for a
// call that names no command or sends arguments that are not an object.
BridgeCall parse_call(const char* text, const Nonce& nonce);

// The answer texts the page's script unwraps: {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string answer_value(const Json& value);
std::string answer_error(std::string_view error);

// The page's window.__CORVILA__ (invoke, listen, emit) with `nonce` kept in its closure.
std::string bridge_script(const Nonce& nonce);

// Whether the opener may hand `url` to the desktop: mailto: or tel:, or http(s) followed
// by "//"; the scheme in any case.
bool openable_url(std::string_view url);

// Argument readers. CommandError "missing argument {name} for {cmd}" or "argument {name}
// of {cmd} must be {what}".
const std::string& string_arg(const Json& args, std::string_view name, std::string_view cmd);
std::optional<std::string> optional_string_arg(const Json& args, std::string_view name, std::string_view cmd);
std::vector<std::string> string_list_arg(const Json& args, std::string_view name, std::string_view cmd);
// Absent or null: nullopt.
std::optional<double> optional_number_arg(const Json& args, std::string_view name, std::string_view cmd);
bool bool_arg_or(const Json& args, std::string_view name, std::string_view cmd, bool fallback);
const Json& required_arg(const Json& args, std::string_view name, std::string_view cmd);

// A path as given, refused when it holds a NUL byte: the system call would act on the
// shorter path in front of it. CommandError "Invalid argument (os error 22)".
const std::string& checked_path(const std::string& path);

} // namespace corvila::shell
