#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace corvila::util {

// Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when it starts with an
// invalid one; `*bad` is then the length of that maximal invalid subsequence (the
// longest start of a sequence that could still have been valid, at least 1 byte).
std::size_t utf8_sequence_length(std::string_view text, std::size_t* bad);

// Appends `bytes` as UTF-8 text: every maximal invalid subsequence becomes one U+FFFD;
// valid text passes unchanged.
void append_lossy_utf8(std::string& out, std::string_view bytes);
std::string lossy_utf8(std::string_view bytes);

// `text` without Unicode white space (the White_Space property, U+00A0 included) at
// either end. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// The pieces of `text` between runs of Unicode white space, empty ones left out. `text`
// must be valid UTF-8.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

} // namespace corvila::util
