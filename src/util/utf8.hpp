#pragma once
#include <string_view>

namespace corvila::util {

// Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space (the White_Space property, U+00A0 included) at
// either end. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

} // namespace corvila::util
