#pragma once
#include <string>
#include <string_view>

namespace corvila::util {

// A text as error messages show it: quoted, with quotes, backslashes and control
// characters escaped ("\n", "\0", "\u{1b}").
std::string debug_quoted(std::string_view text);

} // namespace corvila::util
