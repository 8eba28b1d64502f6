#pragma once
// URL texts: path segments and form-encoded query strings, decoded and encoded.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvila::http {

// The value of one hex digit, either case; -1 for anything else.
int hex_value(char c);

// "%XX" escapes decoded to their bytes; a "%" without two hex digits stays as it is, and
// so does "+".
std::string percent_decode(std::string_view text);

// The pairs of a form-encoded text, in order: split at "&", empty pairs skipped, each at
// its first "=" (none: an empty value); keys and values with "+" as a space, percent
// escapes decoded and bad UTF-8 replaced.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);

// `pairs` as a form-encoded text in order: "a=1&b=x+y". A blank becomes "+" and every
// byte but A-Z a-z 0-9 * - . _ a percent escape ("/a b" gives "%2Fa+b").
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace corvila::http
